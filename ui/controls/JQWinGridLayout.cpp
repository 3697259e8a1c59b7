// The grid's geometry and cell operations: column widths and row heights with
// their caches, cell rectangles, the layout (visible counts, scroll bars made
// on demand, child windows held in cells), scrolling, the content setters,
// shifting, moving, deleting and auto-sizing.
#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "draw2d/device/JQDrawSurfaceIf.h"
#include "fonts/JQFontIf.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinGrid.h"
#include "ui/controls/JQWinTextEdit.h"
#include "ui/controls/JQWinValueCtrlUtil.h"
#include "ui/controls/JQWinValueCtrlsIf.h"

namespace {

// The thickness of a scroll bar that has no thumb image to size it.
constexpr sint32 kGridScrollBarThickness = 16;

// Relayout's nesting depth, shared by every grid.
sint32 gJQWinGridLayoutDepth = 0;

// Gives the exclusive end of a block in 64 bits, capped one past INT32_MAX so the last valid index
// can still be part of it. With first 2147483646 and count 5 the end is 2147483648, and a loop up
// to it visits 2147483646 and 2147483647 without overflowing.
sint64 JQWinGridLineEnd(sint32 first, sint64 count) {
  return std::min<sint64>(sint64(first) + count, sint64(INT32_MAX) + 1);
}

}  // namespace

// -- Widths and heights.

sint32 cJQWinGrid::GetColumnWidth(sint32 column) {
  // A size of -1 means unset. The fixed width wins over the cached one, so a width cached by
  // AutoSizeColumns has no effect while a fixed width is present.
  auto it = mColumnFormats.find(column);
  if (it != mColumnFormats.end()) {
    if (it->second.fixedSize != -1) return it->second.fixedSize;
    if (it->second.cachedSize != -1) return it->second.cachedSize;
  }
  // A column without cells gets no format entry here, so asking for the widths of a wide empty
  // range does not fill mColumnFormats.
  if (!mColumnUse.count(column)) return mnDefaultColumnWidth;
  ColumnFormat(column).cachedSize = mnDefaultColumnWidth;
  return mnDefaultColumnWidth;
}

// Takes the fixed height, then the cached one, and measures the row's cells if neither is set.
// With fixed rows the starting height is an equal share of the cell area, so 300 pixels over 10
// rows give 30; this makes the result depend on the mnCellHeight that Relayout stored last.
sint32 cJQWinGrid::GetRowHeight(sint32 row) {
  // A fixed count of 0 is no fixed count (it would divide by zero).
  const sint32 start = HasFixedRows() ? mnCellHeight / mnRowCount : mnDefaultRowHeight;
  auto it = mRowFormats.find(row);
  if (it != mRowFormats.end()) {
    if (it->second.fixedSize != -1) return it->second.fixedSize;
    if (it->second.cachedSize != -1) return it->second.cachedSize;
  }
  auto cells = mCells.find(row);
  if (cells == mCells.end()) return start;
  sint32 height = start;
  // The tallest cell decides, and the row does not get lower than its starting height.
  for (const auto& [column, cell] : cells->second) height = std::max(height, GetContentHeight(cell));
  // The measured height is kept until a cache reset, so code that changes a cell's content or its
  // column's width has to reset the row. Rows without cells returned above and store nothing.
  RowFormat(row).cachedSize = height;
  return height;
}

// Returns the content's height plus the top and bottom padding. Empty text, text without a font
// and the kinds not listed count as one plain row height, while a window or image cell without
// content counts as 0 before padding.
sint32 cJQWinGrid::GetContentHeight(const cJQWinGridCell* cell) {
  sint64 c = mnDefaultRowHeight;
  switch (cell->kind) {
    case kGridCellWindow:
      c = cell->content ? static_cast<cIJQWin*>(cell->content)->GetHeight() : 0;
      break;
    case kGridCellText: {
      const auto* text = static_cast<const cJQString*>(cell->content);
      if (!text || text->Length() == 0) break;
      cJQWinGridStyle style;
      GetCellStyle(cell->column, cell->row, &style);
      if (!style.font) break;
      sint32 lines = 1;
      // The line count depends on the column's present width, which is why a width change makes
      // cached row heights stale.
      if (!HasStyle(kGridCellWrap | kGridCellOverlap))
        lines = std::max(1, nJQWinText::WrappedLines(style.font, text->ToChar(), GetColumnWidth(cell->column)));
      // Multiplied in 64 bits, since many wrapped lines of a tall font could overflow 32; the sum
      // with the padding is saturated on return.
      c = sint64(nJQWinText::LineHeight(style.font)) * lines;
      break;
    }
    case kGridCellImage:
      c = cell->content ? static_cast<cIJQDrawSurface*>(cell->content)->GetHeight() : 0;
      break;
    default:
      break;
  }
  return JQWinSaturate32(sint64(mPadding[1]) + mPadding[3] + c);
}

// Sums of line sizes. Long ranges add the sizes of the lines that have a
// format or cells to count x the plain size, so only lines that exist are
// visited.
sint32 cJQWinGrid::GetColumnsWidth(sint32 first, sint32 count) {
  if (count <= 0) return 0;
  const sint64 end = JQWinGridLineEnd(first, count);
  sint64 sum = 0;
  // Up to 4096 columns are simply asked one by one, which also fills their caches. Longer ranges
  // take the path below, whose cost depends on the entries that exist and not on the length of the
  // range.
  if (end - first <= 4096) {
    for (sint64 c = first; c < end; ++c) sum += GetColumnWidth(sint32(c));
    return JQWinSaturate32(sum);
  }
  // A set, because a column may have both a format and cells and must still be counted once.
  std::set<sint32> special;
  for (auto it = mColumnFormats.lower_bound(first); it != mColumnFormats.end() && it->first < end; ++it)
    special.insert(it->first);
  for (auto it = mColumnUse.lower_bound(first); it != mColumnUse.end() && it->first < end; ++it)
    special.insert(it->first);
  // For 10000 columns of which 3 are special, with a plain width of 50, this gives 9997 x 50 =
  // 499850, and the loop adds the real widths of the 3.
  sum = (end - first - sint64(special.size())) * mnDefaultColumnWidth;
  for (sint32 c : special) sum += GetColumnWidth(c);
  return JQWinSaturate32(sum);
}

// Works like GetColumnsWidth, except that the rows holding cells are the keys of mCells itself.
sint32 cJQWinGrid::GetRowsHeight(sint32 first, sint32 count) {
  if (count <= 0) return 0;
  const sint64 end = JQWinGridLineEnd(first, count);
  sint64 sum = 0;
  if (end - first <= 4096) {
    for (sint64 r = first; r < end; ++r) sum += GetRowHeight(sint32(r));
    return JQWinSaturate32(sum);
  }
  // This must stay the same starting height that GetRowHeight uses, or a long range would add up
  // differently from the same rows summed in short ranges.
  const sint32 start = HasFixedRows() ? mnCellHeight / mnRowCount : mnDefaultRowHeight;
  std::set<sint32> special;
  for (auto it = mRowFormats.lower_bound(first); it != mRowFormats.end() && it->first < end; ++it)
    special.insert(it->first);
  for (auto it = mCells.lower_bound(first); it != mCells.end() && it->first < end; ++it) special.insert(it->first);
  sum = (end - first - sint64(special.size())) * start;
  for (sint32 r : special) sum += GetRowHeight(r);
  return JQWinSaturate32(sum);
}

// The sum of the sizes from first on, stopping at end or once it passes cap.
static sint64 JQWinGridCappedSum(cJQWinGrid* grid, bool columns, sint32 first, sint64 end, sint64 cap) {
  // The result can pass cap by part of the last line added: with cap 100 and sizes of 40 the loop
  // stops at 120 after three lines. That is enough for a caller that only asks whether an area is
  // filled.
  sint64 sum = 0;
  for (sint64 i = first; i < end && sum <= cap; ++i)
    sum += columns ? grid->GetColumnWidth(sint32(i)) : grid->GetRowHeight(sint32(i));
  return sum;
}

// Works for cells outside the view too and does not check that the cell exists; it fails only for
// a null out. With left column 5 and widths of 50, column 3 has a dx of -100 and so starts 100
// pixels left of the cell area.
bool cJQWinGrid::GetCellRect(sint32 column, sint32 row, cJQRect* out) {
  if (!out) return false;
  cJQRect area;
  GetCellArea(&area);
  // The distance from the left column (top row): the same as the sums from
  // column (row) 0, without walking the lines above the view.
  const sint64 dx = column >= mnLeftColumn ? GetColumnsWidth(mnLeftColumn, JQWinSaturate32(sint64(column) - mnLeftColumn))
                                           : -sint64(GetColumnsWidth(column, JQWinSaturate32(sint64(mnLeftColumn) - column)));
  const sint64 dy = row >= mnTopRow ? GetRowsHeight(mnTopRow, JQWinSaturate32(sint64(row) - mnTopRow))
                                    : -sint64(GetRowsHeight(row, JQWinSaturate32(sint64(mnTopRow) - row)));
  // The edges are added up in 64 bits and saturated one by one, so a cell very far from the view
  // ends up at the limit of the range instead of wrapping round to the other side.
  const sint64 left = area.left + dx, top = area.top + dy;
  out->left = JQWinSaturate32(left);
  out->top = JQWinSaturate32(top);
  out->right = JQWinSaturate32(left + GetColumnWidth(column));
  out->bottom = JQWinSaturate32(top + GetRowHeight(row));
  return true;
}

// Drops the cached width and leaves a fixed one alone. The next GetColumnWidth falls back to the
// default width, so a width found by AutoSizeColumns is lost until that is called again.
void cJQWinGrid::ResetColumnCache(sint32 column) {
  auto it = mColumnFormats.find(column);
  if (it != mColumnFormats.end()) it->second.cachedSize = -1;
}

void cJQWinGrid::ResetRowCache(sint32 row) {
  // A row is mostly filled cell by cell: its format is looked up once.
  if (mpLastRowFormat && mnLastFormatRow == row) {
    // The remembered pointer leads into mRowFormats. Map entries stay in place when others are
    // added, so it holds until this row's entry is erased; code that erases row formats must also
    // clear mpLastRowFormat.
    mpLastRowFormat->cachedSize = -1;
    return;
  }
  auto it = mRowFormats.find(row);
  // A row without a format entry has no cached height, so there is nothing to reset.
  if (it == mRowFormats.end()) return;
  it->second.cachedSize = -1;
  mpLastRowFormat = &it->second;
  mnLastFormatRow = row;
}

void cJQWinGrid::ResetUsedRowCaches() {
  cJQRect used;
  if (!GetUsedRange(&used)) return;
  // Both ends of the used range are inclusive, hence the <= for the bottom row. Rows outside it
  // hold no cells and so have no measured height to lose.
  for (auto it = mRowFormats.lower_bound(used.top); it != mRowFormats.end() && it->first <= used.bottom; ++it)
    it->second.cachedSize = -1;
}

// The check in mColumnUse spares the walk over all rows for an unused column. Otherwise the rows
// are searched from the highest down, and -1 stands for no cell, which ResolveNextFree turns into
// row 0 by adding 1.
sint32 cJQWinGrid::LastRowInColumn(sint32 column) {
  if (!mColumnUse.count(column)) return -1;
  for (auto r = mCells.rbegin(); r != mCells.rend(); ++r)
    if (r->second.count(column)) return r->first;
  return -1;
}

sint32 cJQWinGrid::LastColumnInRow(sint32 row) {
  auto r = mCells.find(row);
  // A row's map can be present but empty, and rbegin of an empty map must not be read, so both
  // cases give -1.
  return r == mCells.end() || r->second.empty() ? -1 : r->second.rbegin()->first;
}

// -- Layout.

float32 cJQWinGrid::CountVisible(bool columns) {
  // Counts the lines from the first shown one that fit the cell area, plus the fraction of the one
  // cut off. An area of 100 with lines of 40 gives 2 whole lines and 20/40 of the third, so 2.5.
  const bool past = HasStyle(columns ? kGridPastLastCol : kGridPastLastRow);
  const sint32 count = columns ? mnColumnCount : mnRowCount;
  cJQRect used;
  const bool any = GetUsedRange(&used);
  // The end is the fixed count if there is one, otherwise the end of the used range, or the whole
  // index range when the style lets the view go past the cells.
  sint64 end = sint64(INT32_MAX) + 1;
  if (count > 0)
    end = count;
  else if (!past)
    end = any ? sint64(columns ? used.right : used.bottom) + 1 : 0;
  const sint64 area = columns ? mnCellWidth : mnCellHeight;
  float32 visible = 0.0f;
  sint64 sum = 0;
  for (sint64 i = columns ? mnLeftColumn : mnTopRow; i < end; ++i) {
    const sint64 size = columns ? GetColumnWidth(sint32(i)) : GetRowHeight(sint32(i));
    if (sum + size > area) {
      const float32 fraction = size > 0 ? float32(area - sum) / float32(size) : 0.0f;
      // A strip of a twentieth of the line or less is not counted as visible.
      if (fraction > 0.05f) visible += fraction;
      break;
    }
    sum += size;
    visible += 1.0f;
  }
  return visible;
}

// Measures the areas, counts the visible lines and then settles the scroll bars. A bar that comes
// or goes changes the cell area, so one nested pass measures again; the depth limit of 2 keeps two
// bars that depend on each other from switching on and off without end.
void cJQWinGrid::Relayout() {
  if (gJQWinGridLayoutDepth >= 2) return;
  ++gJQWinGridLayoutDepth;
  if (IsCreated()) {
    cJQRect inner, cells;
    GetInnerArea(&inner);
    GetCellArea(&cells);
    // The sizes are stored before CountVisible runs, because it reads mnCellWidth and
    // mnCellHeight, and with fixed rows GetRowHeight divides mnCellHeight as well.
    mnInnerWidth = inner.Width();
    mnInnerHeight = inner.Height();
    mnCellWidth = cells.Width();
    mnCellHeight = cells.Height();
    mfVisibleColumns = CountVisible(true);
    mfVisibleRows = CountVisible(false);
    if (UpdateScrollBars()) {
      mbLayoutDirty = true;
      Relayout();
    }
    // Child windows are placed by the outermost pass alone, once the nested pass has settled the
    // final geometry.
    if (gJQWinGridLayoutDepth == 1) PlaceWindowCells();
  }
  mbLayoutDirty = false;
  --gJQWinGridLayoutDepth;
}

// Returns true only when a bar was made or removed, which tells Relayout that the areas it
// measured no longer hold. New ranges or positions for existing bars do not count as a change.
bool cJQWinGrid::UpdateScrollBars() {
  bool changed = false;
  cJQRect used;
  const bool any = GetUsedRange(&used);
  for (bool vertical : {true, false}) {
    if (!HasStyle(vertical ? kGridVScroll : kGridHScroll)) continue;
    const bool past = HasStyle(vertical ? kGridPastLastRow : kGridPastLastCol);
    const sint32 count = vertical ? mnRowCount : mnColumnCount;
    const float32 visible = vertical ? mfVisibleRows : mfVisibleColumns;
    const sint64 total = !past ? (any ? sint64(vertical ? used.bottom : used.right) + 1 : 0) : std::max(count, 0);
    // A grid without a fixed count that may go past its cells has no end, so it needs the bar in
    // any case. Otherwise a partly hidden last line is enough: 10 rows with 9.5 visible need one.
    const bool need = (count <= 0 && past) || float64(total) > float64(visible);
    cIJQWinScrollbar*& bar = vertical ? mpVBar : mpHBar;
    if (need && !bar) {
      // The call comes first in the expression so that it runs even if the other bar has already
      // changed.
      changed = CreateScrollBar(vertical) || changed;
    } else if (!need && bar) {
      RemoveScrollBar(vertical);
      changed = true;
    }
  }
  if (mpVBar || mpHBar) {
    SetScrollBarRanges();
    PlaceScrollBars();
  }
  return changed;
}

bool cJQWinGrid::CreateScrollBar(bool vertical) {
  cIJQWinScrollbar*& bar = vertical ? mpVBar : mpHBar;
  if (bar) return false;
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  cIJQWinScrollbar* made =
      controls ? controls->CreateScrollbar(vertical ? kGridScrollBarV : kGridScrollBarH, vertical ? 2 : 1, 0, 100, 0)
               : nullptr;
  if (made) {
    cIJQWin* window = made->GetWindow();
    if (cIJQDrawSurface* image = vertical ? mpVBarImage : mpHBarImage) made->SetImage(nullptr, image, 0);
    if (AddChild(window)) {
      window->SetID(vertical ? kGridScrollBarV : kGridScrollBarH);
      window->SetOwner(this);
      // A bar without a thumb image is as thick as it is: start it square
      // at the standard thickness, then take what its hints ask for.
      window->SetArea(0, 0, kGridScrollBarThickness, kGridScrollBarThickness);
      // The hints start at 0, so a bar that fills in nothing still gets a thickness of 1 from the
      // max below. A vertical bar takes its width from the first hint, a horizontal one its height
      // from the second.
      sint32 hints[4] = {0, 0, 0, 0};
      made->GetSizeHints(hints);
      const sint32 thickness = std::max(1, vertical ? hints[0] : hints[1]);
      window->SetArea(0, 0, thickness, thickness);
      // The member is set only once the window is a child of the grid, so a non-null bar can be
      // placed and removed without further checks. The reference from CreateScrollbar stays with
      // it until RemoveScrollBar.
      bar = made;
      return true;
    }
    made->Release();
  }
  // Without a bar the style bit goes too, so UpdateScrollBars skips this direction from now on and
  // does not try again in each layout.
  mnStyle &= ~(vertical ? kGridVScroll : kGridHScroll);
  return false;
}

void cJQWinGrid::RemoveScrollBar(bool vertical) {
  cIJQWinScrollbar*& bar = vertical ? mpVBar : mpHBar;
  if (!bar) return;
  cIJQWinScrollbar* old = bar;
  // The member is cleared first, so the grid no longer points at the bar while its window is taken
  // out and its reference is given back.
  bar = nullptr;
  RemoveChild(old->GetWindow());
  old->Release();
}

void cJQWinGrid::SetScrollBarRanges() {
  // The flag is up while ranges and values are written, marking these value changes as the grid's
  // own.
  mbSettingBars = true;
  cJQRect used;
  const bool any = GetUsedRange(&used);
  for (bool vertical : {true, false}) {
    cIJQWinScrollbar* bar = vertical ? mpVBar : mpHBar;
    if (!bar) continue;
    const bool past = HasStyle(vertical ? kGridPastLastRow : kGridPastLastCol);
    const sint32 count = vertical ? mnRowCount : mnColumnCount;
    const float32 visible = vertical ? mfVisibleRows : mfVisibleColumns;
    if (count <= 0 && past) {
      // An endless grid has no last line to scale to, so the range covers just the visible count
      // and both step counts are set to the 32-bit maximum.
      bar->SetRange(0, sint32(visible));
      bar->SetStepCounts(2147483647u, 2147483647u);
    } else {
      const sint64 total = !past ? (any ? sint64(vertical ? used.bottom : used.right) + 1 : 0) : count;
      // The highest first line leaves the whole visible lines on screen. With 100 rows and 9.5
      // visible, last is 100 - 9 = 91, and the page count below is 100 / 9.5 + 1, cut to 11.
      const sint64 last = std::max<sint64>(0, total - sint64(visible));
      // Without a visible line the page count is the total (no division by 0).
      const sint64 pages = visible > 0.0f
                               ? sint64(std::min<float64>(float64(total) / visible + 1.0, float64(UINT32_MAX)))
                               : total;
      bar->SetRange(0, JQWinSaturate32(last));
      bar->SetStepCounts(uint32(std::clamp<sint64>(last, 0, UINT32_MAX)), uint32(std::clamp<sint64>(pages, 0, UINT32_MAX)));
    }
    // The value follows the range, so it is set against the new limits and not the old ones.
    bar->SetValue(vertical ? mnTopRow : mnLeftColumn);
  }
  mbSettingBars = false;
}

// Puts the bars along the right and bottom edges and leaves the corner between them free. In a 300
// x 200 grid with bars 16 thick, the vertical one spans x 284 to 300 and ends at y 184, and the
// horizontal one spans y 184 to 200 and ends at x 284.
void cJQWinGrid::PlaceScrollBars() {
  const sint32 w = GetWidth(), h = GetHeight();
  cIJQWin* v = mpVBar ? mpVBar->GetWindow() : nullptr;
  cIJQWin* hb = mpHBar ? mpHBar->GetWindow() : nullptr;
  const sint32 vw = v ? v->GetWidth() : 0, hh = hb ? hb->GetHeight() : 0;
  if (v) {
    // With a column heading the bar starts below it, one pixel lower if there is an outline;
    // without one it starts at the top edge of the grid.
    const sint32 top = HasStyle(kGridColHeading) ? mMargins[1] + mnHeadingHeight + (HasStyle(kGridOutline) ? 1 : 0) : 0;
    v->SetArea(w - vw, top, w, h - hh);
  }
  if (hb) {
    const sint32 left =
        HasStyle(kGridRowHeading) ? mMargins[0] + mnHeadingWidth + 1 + (HasStyle(kGridOutline) ? 1 : 0) : 0;
    hb->SetArea(left, h - hh, w - vw, h);
  }
}

void cJQWinGrid::PlaceWindowCells() {
  for (const sWindowCell& entry : mWindowCells) {
    const cJQWinGridCell* cell = FindCell(entry.column, entry.row);
    // A window whose cell is scrolled out of view is hidden, as it would otherwise stay on screen
    // at its last position.
    if (!IsCellVisible(entry.column, entry.row)) {
      entry.window->Hide();
      continue;
    }
    cJQRect r;
    GetCellRect(entry.column, entry.row, &r);
    r = {r.left + mPadding[0], r.top + mPadding[1], r.right - mPadding[2], r.bottom - mPadding[3]};
    const uint32 flags = cell ? cell->flags : 0;
    // A window keeps its own size unless its cell carries the size flag for that direction. A cell
    // narrower than its padding would give a negative width, so the size stops at 0.
    const sint32 width = (flags & kGridCellSizeWidth) ? std::max(0, r.Width()) : entry.window->GetWidth();
    const sint32 height = (flags & kGridCellSizeHeight) ? std::max(0, r.Height()) : entry.window->GetHeight();
    entry.window->SetArea(r.left, r.top, JQWinSaturate32(sint64(r.left) + width),
                          JQWinSaturate32(sint64(r.top) + height));
    // Shown after it is placed, so a window that scrolls back into view does not appear at its old
    // position first.
    entry.window->Show();
  }
}

// -- Scrolling, in 64 bits and clamped.

bool cJQWinGrid::ScrollLines(bool rows, sint64 delta) {
  // A reference to the member, so one body scrolls both rows and columns and the assignment at the
  // end reaches the grid itself.
  sint32& first = rows ? mnTopRow : mnLeftColumn;
  const bool past = HasStyle(rows ? kGridPastLastRow : kGridPastLastCol);
  const sint32 count = rows ? mnRowCount : mnColumnCount;
  sint64 next = sint64(first) + delta;
  if (count <= 0 && past) {
    next = std::clamp<sint64>(next, 0, INT32_MAX);
  } else {
    cJQRect used;
    const bool any = GetUsedRange(&used);
    const sint64 end = !past ? (any ? sint64(rows ? used.bottom : used.right) + 1 : 0) : count;
    // The order of the limits matters for an empty grid: end is 0, so the min gives -1 and the
    // outer max brings it back to 0.
    next = std::max<sint64>(std::min(next, end - 1), 0);
    if (next > 0) {
      const sint64 area = rows ? mnCellHeight : mnCellWidth;
      sint64 sum = JQWinGridCappedSum(this, !rows, sint32(next), end, area);
      // Steps back while the lines from next to the end leave part of the area empty. With an area
      // of 100, rows of 50 and 10 rows, a scroll to row 9 sums to 50, so it goes back to row 8,
      // where rows 8 and 9 fill the area.
      while (next > 0 && sum < area) {
        --next;
        sum += rows ? GetRowHeight(sint32(next)) : GetColumnWidth(sint32(next));
      }
    }
  }
  // Being at the limit already is a success and causes no new layout.
  if (next == first) return true;
  first = sint32(next);
  MarkLayoutDirty();
  return true;
}

bool cJQWinGrid::ScrollRows(sint32 delta) { return ScrollLines(true, delta); }
bool cJQWinGrid::ScrollColumns(sint32 delta) { return ScrollLines(false, delta); }
// One page is a step of 4 rows, whatever the number of visible ones. The count is widened before
// the multiplication so that a large one cannot overflow; ScrollLines does the clamping.
bool cJQWinGrid::ScrollRowsFast(sint32 pages) { return ScrollLines(true, 4 * sint64(pages)); }
bool cJQWinGrid::ScrollColumnsFast(sint32 pages) { return ScrollLines(false, 4 * sint64(pages)); }

// Limits the column to the last used one, or to the last fixed one when the view may go past the
// cells. Unlike ScrollLines it does not step back to fill the area, so the last column can become
// the leftmost.
bool cJQWinGrid::SetLeftColumn(sint32 column) {
  cJQRect used;
  GetUsedRange(&used);
  sint64 c = std::max<sint64>(column, 0);
  if (!HasStyle(kGridPastLastCol))
    c = std::min<sint64>(c, used.right);
  else if (HasFixedColumns())
    c = std::min<sint64>(c, sint64(mnColumnCount) - 1);
  if (c != mnLeftColumn) {
    mnLeftColumn = sint32(c);
    MarkDirty();
  }
  return true;
}

// Follows the rules of SetLeftColumn for rows: with the past-last-row style and 20 fixed rows, a
// request for row 50 gives row 19.
bool cJQWinGrid::SetTopRow(sint32 row) {
  cJQRect used;
  GetUsedRange(&used);
  sint64 r = std::max<sint64>(row, 0);
  if (!HasStyle(kGridPastLastRow))
    r = std::min<sint64>(r, used.bottom);
  else if (HasFixedRows())
    r = std::min<sint64>(r, sint64(mnRowCount) - 1);
  if (r != mnTopRow) {
    mnTopRow = sint32(r);
    MarkDirty();
  }
  return true;
}

bool cJQWinGrid::SetLeftColumnTopRow(sint32 column, sint32 row) {
  SetLeftColumn(column);
  SetTopRow(row);
  return true;
}

// -- Content setters.

bool cJQWinGrid::ResolveNextFree(sint32* column, sint32* row, bool* full) {
  *full = false;
  // The place after the last index of a line does not exist.
  const auto after = [full](sint32 last) {
    // Adding 1 to INT32_MAX would overflow, so the line is reported as full and the index stays as
    // it is.
    if (last == INT32_MAX) *full = true;
    return *full ? last : last + 1;
  };
  // Both markers are read before column or row is overwritten. With both set, the place is below
  // the last cell of the last used column: if column 3 is the last and its last cell is in row 7,
  // the result is column 3, row 8. An empty grid gives column 0, row 0.
  const bool nextColumn = *column == kGridNextFree, nextRow = *row == kGridNextFree;
  if (nextColumn && nextRow) {
    cJQRect used;
    *column = GetUsedRange(&used) ? used.right : 0;
    *row = after(LastRowInColumn(*column));
  } else if (nextColumn) {
    *column = after(LastColumnInRow(*row));
  } else if (nextRow) {
    *row = after(LastRowInColumn(*column));
  }
  // False has two meanings, which the callers tell apart by full: with a full line they touch
  // nothing, otherwise they clear the cell they were given.
  return !*full && IsCellValid(*column, *row);
}

// Frees the target before new content goes in. Mode 0 counts as 1, which removes the old cell;
// modes 2 to 5 shift the neighbours instead, as ShiftCells describes.
bool cJQWinGrid::PrepareTarget(sint32 column, sint32 row, uint32 mode) {
  return ShiftCells(column, row, 1, mode == 0 ? 1 : mode);
}

bool cJQWinGrid::SetCellText(sint32 column, sint32 row, const char* text, sint32 length, uint32 mode,
                             bool asEdit) {
  bool full = false;
  if (!ResolveNextFree(&column, &row, &full)) {
    if (!full) ClearCell(column, row);
    return false;
  }
  // A length of 0 or less means that text ends at its NUL. A positive length is taken as it
  // stands, so the caller must supply at least that many bytes.
  const uint32 bytes = text ? uint32(length <= 0 ? std::strlen(text) : size_t(length)) : 0;
  cJQWinGridCell* cell = FindCell(column, row);
  if (asEdit) {
    if (cell && cell->kind == kGridCellWindow) {
      cIJQWinTextEdit* edit = nullptr;
      auto* window = static_cast<cIJQWin*>(cell->content);
      // An edit control already in the cell is reused and only gets the new text, so no control is
      // made or placed. The reference from QueryInterface is given back at once.
      if (window && window->QueryInterface(kIIDJQWinTextEdit, reinterpret_cast<void**>(&edit)) && edit) {
        edit->SetText(text ? text : "", bytes, false);
        edit->Release();
        return true;
      }
      ClearCell(column, row);
    }
    cJQWinTextEdit* edit = new (std::nothrow) cJQWinTextEdit(kTextEditFactoryFlags);
    if (!edit) return false;
    cJQRefPtr<cIJQWin> hold(static_cast<cIJQWin*>(edit));
    edit->SetText(text ? text : "", bytes, false);
    // Column and row are resolved by now, so SetCellWindow uses them unchanged. Mode 1 puts the
    // control into this cell without shifting others, and both size flags make it follow the
    // cell's size.
    return SetCellWindow(column, row, edit, true, true, 1);
  }
  // A held window is dropped before the target is prepared, so modes 2 to 5 do not shift it along
  // to a neighbouring cell.
  if (cell && cell->kind == kGridCellWindow) ClearCell(column, row);
  // Null text empties the cell and counts as success, whereas an empty string is stored as a text
  // cell of length 0.
  if (!text) {
    ClearCell(column, row);
    return true;
  }
  PrepareTarget(column, row, mode);
  // The pointer from FindCell cannot be used any more, because PrepareTarget may have removed or
  // moved that cell, so the cell is fetched again.
  cell = MakeCell(column, row);
  if (!cell) return false;
  FreeCellContent(cell, false);
  cJQString* copy = new (std::nothrow) cJQString(text, bytes);
  if (!copy) return false;
  cell->kind = kGridCellText;
  cell->content = copy;
  RememberSet(column, row);
  // Drops the cached height so that the next GetRowHeight measures the new text.
  ResetRowCache(row);
  MarkLayoutDirty();
  return true;
}

bool cJQWinGrid::SetCellImage(sint32 column, sint32 row, cIJQDrawSurface* image, uint32 mode) {
  bool full = false;
  if (!ResolveNextFree(&column, &row, &full)) {
    if (!full) ClearCell(column, row);
    return false;
  }
  // As with null text, a null image empties the cell and is no failure.
  if (!image) {
    ClearCell(column, row);
    return true;
  }
  PrepareTarget(column, row, mode);
  cJQWinGridCell* cell = MakeCell(column, row);
  if (!cell) return false;
  FreeCellContent(cell, false);
  // The cell keeps its own reference, so the caller may release the image after the call.
  image->AddRef();
  cell->kind = kGridCellImage;
  cell->content = image;
  RememberSet(column, row);
  ResetRowCache(row);
  MarkLayoutDirty();
  return true;
}

bool cJQWinGrid::SetCellWindow(sint32 column, sint32 row, cIJQWin* window, bool sizeWidth, bool sizeHeight,
                               uint32 mode) {
  if (!window) return false;
  bool full = false;
  if (!ResolveNextFree(&column, &row, &full)) {
    if (!full) ClearCell(column, row);
    return false;
  }
  // A window already held by a cell, the grid itself, one of its ancestors or
  // one of its scroll bars cannot go into a cell.
  if (FindWindowCell(window, 0, nullptr, nullptr) || window == static_cast<cIJQWin*>(this) ||
      HasAncestor(window) || (mpVBar && mpVBar->GetWindow() == window) || (mpHBar && mpHBar->GetWindow() == window))
    return false;
  // Keeps the window alive while it is taken from its old parent and the target cell is freed.
  cJQRefPtr<cIJQWin> hold(window);
  PrepareTarget(column, row, mode);
  window->SetFlag(winflag_sortable, false);
  // A window has one parent, so it leaves the old one before it joins the grid. One that is
  // already a child of the grid is used as it is.
  if (window->GetParent() != static_cast<cIJQWin*>(this)) {
    if (cIJQWin* parent = window->GetParent()) parent->RemoveChild(window);
    if (!AddChild(window)) return false;
  }
  // Cell windows go behind the grid's other children, so the scroll bars stay in front of them.
  SendChildToBack(window);
  cJQWinGridCell* cell = MakeCell(column, row);
  if (!cell) {
    // Undoes the AddChild, since a child without a cell would not be placed or hidden by
    // PlaceWindowCells.
    RemoveChild(window);
    return false;
  }
  FreeCellContent(cell, false);
  window->AddRef();
  cell->kind = kGridCellWindow;
  cell->content = window;
  cell->flags = (sizeWidth ? uint32(kGridCellSizeWidth) : 0u) | (sizeHeight ? uint32(kGridCellSizeHeight) : 0u);
  // PlaceWindowCells and AutoSizeColumns walk this list instead of all cells. The entry is a plain
  // pointer kept valid by the cell's reference, so it must go when the cell lets the window go,
  // and its column and row must follow a move.
  mWindowCells.push_back({column, row, window});
  RememberSet(column, row);
  ResetRowCache(row);
  MarkLayoutDirty();
  // Lays out at once so that the new window gets its place now and does not wait for the next
  // layout.
  if (IsCreated()) Relayout();
  return true;
}

// -- Shifting and moving.

// Moves the cells of one line (a row when alongRow, else a column) at
// positions from .. to (inclusive) by delta; cells pushed outside the valid
// range are dropped, and what a destination held is freed.
static void JQWinGridShiftLine(cJQWinGrid* grid, cJQWinGrid::tCellMap* cells, bool alongRow, sint32 line,
                               sint64 from, sint64 to, sint64 delta, std::vector<cJQWinGridPos>* moved) {
  // The positions are collected first, because MoveCell and ClearCell change the maps that are
  // searched here.
  std::vector<sint32> positions;
  if (alongRow) {
    auto r = cells->find(line);
    if (r == cells->end()) return;
    for (auto c = r->second.lower_bound(sint32(std::max<sint64>(from, INT32_MIN)));
         c != r->second.end() && c->first <= to; ++c)
      positions.push_back(c->first);
  } else {
    for (auto r = cells->lower_bound(sint32(std::max<sint64>(from, INT32_MIN))); r != cells->end() && r->first <= to;
         ++r)
      if (r->second.count(line)) positions.push_back(r->first);
  }
  // Cells moving up start from the highest. With cells at 3 and 4 and a delta of 1, 4 goes to 5
  // and then 3 to 4; the other way round, 3 would overwrite 4 before it had moved.
  if (delta > 0) std::reverse(positions.begin(), positions.end());
  for (sint32 p : positions) {
    const sint64 q = sint64(p) + delta;
    const sint32 c0 = alongRow ? p : line, r0 = alongRow ? line : p;
    if (q < 0 || q > INT32_MAX) {
      grid->ClearCell(c0, r0);  // pushed out: dropped
      continue;
    }
    const sint32 c1 = alongRow ? sint32(q) : line, r1 = alongRow ? line : sint32(q);
    grid->MoveCell(c0, r0, c1, r1, false);
    if (moved) moved->push_back({c1, r1});
  }
}

// Mode 1 just removes the cell. Modes 2 and 4 shift along the row, 3 and 5 along the column; 2 and
// 3 move cells toward index 0, 4 and 5 away from it. A positive count makes room at the position
// and a negative one closes a gap there.
bool cJQWinGrid::ShiftCells(sint32 column, sint32 row, sint32 count, uint32 mode) {
  if (count == 0) return true;
  if (mode == 1) {
    if (count >= 1) RemoveCell(column, row);
    return true;
  }
  const bool alongRow = mode == 2 || mode == 4;
  const sint32 line = alongRow ? row : column, at = alongRow ? column : row;
  // An unknown mode is refused before any cell has moved.
  if (mode != 2 && mode != 3 && mode != 4 && mode != 5) return false;
  const bool towardZero = mode == 2 || mode == 3;
  // Widened before the sign changes, because the negation of INT32_MIN does not fit in 32 bits.
  const sint64 n = count < 0 ? -sint64(count) : sint64(count);
  if (count < 0) {
    // Gap closing: the block at .. at + n - 1 is overwritten.
    if (towardZero) {
      // In mode 2 with column 2 and a count of -3, columns 2 to 4 are removed here, and the shift
      // below brings column 5 to 2, 6 to 3 and so on.
      for (sint64 p = at; p < sint64(at) + n && p <= INT32_MAX; ++p)
        RemoveCell(alongRow ? sint32(p) : line, alongRow ? line : sint32(p));
      JQWinGridShiftLine(this, &mCells, alongRow, line, sint64(at) + n, INT32_MAX, -n, nullptr);
    } else {
      JQWinGridShiftLine(this, &mCells, alongRow, line, INT32_MIN, sint64(at) - 1, n, nullptr);
    }
  } else {
    // Room at `at`: toward 0 the cells up to it move down, away from 0 the
    // cells from it on move up; either way the target is free afterwards.
    if (towardZero)
      JQWinGridShiftLine(this, &mCells, alongRow, line, INT32_MIN, at, -n, nullptr);
    else
      JQWinGridShiftLine(this, &mCells, alongRow, line, at, INT32_MAX, n, nullptr);
  }
  MarkLayoutDirty();
  return true;
}

// Moves the cell object itself, or puts a copy at the target when keepSource is set. Whatever the
// target held is removed, and an empty source therefore empties the target.
bool cJQWinGrid::MoveCell(sint32 fromColumn, sint32 fromRow, sint32 toColumn, sint32 toRow, bool keepSource) {
  if (!IsCellValid(fromColumn, fromRow)) return false;
  if (fromColumn == toColumn && fromRow == toRow) return true;
  cJQWinGridCell* source = FindCell(fromColumn, fromRow);
  // Both rows and both columns change, so their cached sizes are dropped before the cases part.
  ResetRowCache(fromRow);
  ResetRowCache(toRow);
  ResetColumnCache(fromColumn);
  ResetColumnCache(toColumn);
  MarkLayoutDirty();
  if (!source || !IsCellValid(toColumn, toRow)) {
    RemoveCell(toColumn, toRow);
    // When the target is not valid, a move still takes the cell away from its source, so it is
    // dropped.
    if (!keepSource) RemoveCell(fromColumn, fromRow);
    return true;
  }
  if (!keepSource) {
    // The source leaves the maps without being freed, then the target is emptied and the same
    // object goes in. Its content, style and user data thus move along without being copied.
    DetachCell(fromColumn, fromRow);
    RemoveCell(toColumn, toRow);
    PutCell(source, toColumn, toRow);
    return true;
  }
  // The copy is finished before the target is touched, so if NewCell fails the target keeps what
  // it had.
  cJQWinGridCell* copy = NewCell(toColumn, toRow);
  if (!copy) return false;
  copy->flags = source->flags;
  switch (source->kind) {
    case kGridCellText:
      if (source->content) {
        copy->content = new (std::nothrow) cJQString(*static_cast<cJQString*>(source->content));
        // If the string cannot be allocated the copy becomes a plain data cell, so no text cell is
        // made without its text.
        copy->kind = copy->content ? kGridCellText : kGridCellData;
      }
      break;
    case kGridCellImage:
      if (source->content) {
        // Both cells share one image, and each needs its own reference because each releases it on
        // its own.
        static_cast<cIJQDrawSurface*>(source->content)->AddRef();
        copy->content = source->content;
        copy->kind = kGridCellImage;
      }
      break;
    default:
      break;  // a window lives in one cell only: the copy holds none
  }
  if (source->style) {
    copy->style = NewCellStyle();
    if (copy->style) {
      *copy->style = *source->style;
      // The assignment made both styles point to the same font, so the copy takes a reference of
      // its own.
      if (copy->style->font) copy->style->font->AddRef();
    }
  }
  SetUserData(&copy->data, &copy->dataIsObject, source->data, source->dataIsObject);
  RemoveCell(toColumn, toRow);
  PutCell(copy, toColumn, toRow);
  return true;
}

// -- Deleting and moving lines.

void cJQWinGrid::DeleteLines(bool columns, sint32 first, sint32 count, uint32 mode) {
  // Frees the cells of the block first and then, depending on the mode, moves the cells beyond it
  // down or those before it up by count. In the remaining mode, 1, the block is left empty.
  const sint64 end = JQWinGridLineEnd(first, count);
  // Free the block.
  std::vector<cJQWinGridPos> doomed;
  if (columns) {
    // Cells are stored by row first, so a block of columns has to be looked up in each row, while
    // a block of rows is one range of mCells. The positions are gathered before any removal
    // because RemoveCell changes these maps.
    for (auto& [row, cells] : mCells)
      for (auto c = cells.lower_bound(first); c != cells.end() && c->first < end; ++c) doomed.push_back({c->first, row});
  } else {
    for (auto r = mCells.lower_bound(first); r != mCells.end() && r->first < end; ++r)
      for (auto& [column, cell] : r->second) doomed.push_back({column, r->first});
  }
  for (const cJQWinGridPos& p : doomed) {
    // The selection is taken off while the position still belongs to the deleted cell; after the
    // shift another cell may be there.
    RemoveSelectionAt(p.column, p.row);
    RemoveCell(p.column, p.row);
  }
  if (columns)
    ResetColumnCache(first);
  else
    ResetRowCache(first);
  const bool closeGap = columns ? mode == 2 : mode == 3;
  const bool fromBefore = columns ? mode == 4 : mode == 5;
  if (closeGap || fromBefore) {
    // Move every cell of the lines beyond (before) the block by count.
    std::vector<sint32> rowsWithCells;
    // The row numbers are copied, since moving cells can add or remove entries of mCells.
    for (const auto& [row, cells] : mCells) rowsWithCells.push_back(row);
    if (columns) {
      // Deleting columns 2 and 3 with mode 2 brings column 4 to 2 and 5 to 3. With mode 4, column
      // 1 goes to 3 and then 0 to 2.
      for (sint32 row : rowsWithCells) {
        if (closeGap)
          JQWinGridShiftLine(this, &mCells, true, row, end, INT32_MAX, -sint64(count), nullptr);
        else
          JQWinGridShiftLine(this, &mCells, true, row, INT32_MIN, sint64(first) - 1, sint64(count), nullptr);
      }
      // Cached widths belong to a position and not to the cells that moved, so they are dropped
      // for the columns whose cells may have changed.
      for (auto& [column, format] : mColumnFormats)
        if (closeGap ? column >= first : column < end) format.cachedSize = -1;
    } else {
      // Whole rows move: re-key the row maps in an order that never overwrites.
      std::vector<sint32> moving;
      for (sint32 row : rowsWithCells)
        if (closeGap ? row >= end : row < first) moving.push_back(row);
      // Rows that move down start with the lowest, rows that move up with the highest. With first
      // 5, count 2 and mode 5, row 4 goes to 6 before 3 goes to 5.
      if (!closeGap) std::reverse(moving.begin(), moving.end());
      for (sint32 row : moving) {
        const sint64 target = closeGap ? sint64(row) - count : sint64(row) + count;
        std::vector<sint32> cols;
        // The column numbers are copied because each MoveCell takes a cell out of this row's map.
        for (const auto& [column, cell] : mCells[row]) cols.push_back(column);
        for (sint32 column : cols) {
          // The range is tested before the cast, as a target above INT32_MAX would turn into some
          // other row number. Cells without a valid target row are removed.
          if (target > INT32_MAX || !IsRowValid(sint32(target)))
            RemoveCell(column, row);
          else
            MoveCell(column, row, column, sint32(target), false);
        }
        ResetRowCache(row);
        if (target <= INT32_MAX) ResetRowCache(sint32(target));
      }
    }
  }
  MarkLayoutDirty();
}

static uint32 JQWinGridDeleteMode(bool columns, uint32 mode) {
  // Mode 0 closes the gap. A mode that belongs to the other direction becomes 1, so DeleteRows
  // with mode 2 empties the rows and shifts nothing.
  if (mode == 0) return columns ? 2 : 3;
  const uint32 gap = columns ? 2 : 3, before = columns ? 4 : 5;
  return mode == 1 || mode == gap || mode == before ? mode : 1;
}

bool cJQWinGrid::DeleteColumns(sint32 first, sint32 count, uint32 mode) {
  if (count < 0) return false;
  if (count == 0) return true;
  DeleteLines(true, first, count, JQWinGridDeleteMode(true, mode));
  return true;
}

bool cJQWinGrid::DeleteRows(sint32 first, sint32 count, uint32 mode) {
  if (count < 0) return false;
  if (count == 0) return true;
  DeleteLines(false, first, count, JQWinGridDeleteMode(false, mode));
  return true;
}

// Carries over the cells, the user words and the heading texts line by line. An empty source line
// also empties its destination, so afterwards the destination block mirrors what the source held.
void cJQWinGrid::MoveLines(bool columns, sint32 from, sint32 to, sint32 count, bool move) {
  // Only the offsets whose source or destination line holds cells, a user
  // word or a heading text are visited.
  auto& data = columns ? mColumnData : mRowData;
  auto& headings = columns ? mColumnHeadings : mRowHeadings;
  std::set<sint64> offsets;
  const auto note = [&](sint64 line) {
    for (sint32 base : {from, to}) {
      const sint64 i = line - base;
      if (i >= 0 && i < count) offsets.insert(i);
    }
  };
  if (columns) {
    for (const auto& [column, n] : mColumnUse) note(column);
  } else {
    for (const auto& [row, cells] : mCells) note(row);
  }
  for (const auto& [line, word] : data) note(line);
  for (const auto& [line, text] : headings) note(line);
  // Cells stay in their own row when columns move, and in their own column when rows move, so this
  // list remains complete during the loop.
  std::vector<sint32> others;  // the rows (columns) that hold cells
  if (columns) {
    for (const auto& [row, cells] : mCells) others.push_back(row);
  } else {
    for (const auto& [column, n] : mColumnUse) others.push_back(column);
  }
  // Overlapping blocks: from the far end when moving toward higher indexes.
  std::vector<sint64> order(offsets.begin(), offsets.end());
  // Moving from 2 to 3 with a count of 3 takes 4 to 5, then 3 to 4, then 2 to 3, so no source line
  // is overwritten before its turn.
  if (to > from) std::reverse(order.begin(), order.end());
  for (sint64 i : order) {
    const sint64 src = sint64(from) + i, dst = sint64(to) + i;
    // The offsets are added in 64 bits, and lines past the last index are skipped before the casts
    // below.
    if (src > INT32_MAX || dst > INT32_MAX) continue;
    for (sint32 other : others) {
      const sint32 c0 = columns ? sint32(src) : other, r0 = columns ? other : sint32(src);
      const sint32 c1 = columns ? sint32(dst) : other, r1 = columns ? other : sint32(dst);
      // If either end holds a cell, MoveCell must run: with an empty source it clears the
      // destination.
      if (!FindCell(c0, r0) && !FindCell(c1, r1)) continue;
      MoveCell(c0, r0, c1, r1, !move);
    }
    auto d = data.find(sint32(src));
    if (d != data.end()) {
      data[sint32(dst)] = d->second;
      if (move) data.erase(sint32(src));
    } else {
      // No word at the source means that an old one at the destination must go as well; the
      // headings below follow the same rule.
      data.erase(sint32(dst));
    }
    auto h = headings.find(sint32(src));
    if (h != headings.end()) {
      cJQString text(h->second);
      headings[sint32(dst)] = text;
      if (move) headings.erase(sint32(src));
    } else {
      headings.erase(sint32(dst));
    }
  }
  MarkLayoutDirty();
}

bool cJQWinGrid::MoveColumns(sint32 from, sint32 to, sint32 count, bool move) {
  if (count < 0) return false;
  // Moving a block onto itself is a success with nothing to do.
  if (count > 0 && from != to) MoveLines(true, from, to, count, move);
  return true;
}

bool cJQWinGrid::MoveRows(sint32 from, sint32 to, sint32 count, bool move) {
  if (count < 0) return false;
  if (count > 0 && from != to) MoveLines(false, from, to, count, move);
  return true;
}

// Widens the cached widths to the widest window cell in each column. Text and image cells are not
// measured, and columns without a window cell stay as they are.
bool cJQWinGrid::AutoSizeColumns(sint32 first, sint32 count) {
  if (count < 0) return false;
  const sint64 end = JQWinGridLineEnd(first, count);
  std::map<sint32, sint32> widest;
  // A column's first entry starts at 0 in the map, so the max works without a check for a new
  // column.
  for (const sWindowCell& entry : mWindowCells)
    if (entry.column >= first && entry.column < end)
      widest[entry.column] = std::max(widest[entry.column], entry.window->GetWidth());
  bool changed = false;
  for (const auto& [column, width] : widest) {
    cJQWinGridLineFormat& format = ColumnFormat(column);
    // The cached width only grows: with 50 cached, a window of 80 raises it and one of 30 does
    // not. An unset cache is -1, so there the window's width is taken even if it is below the
    // default.
    if (width > format.cachedSize) {
      format.cachedSize = width;
      changed = true;
    }
  }
  if (changed) {
    // Wrapped text takes fewer lines in a wider column, so the cached row heights have to be
    // measured again.
    for (auto& [row, format] : mRowFormats) format.cachedSize = -1;
    MarkLayoutDirty();
  }
  return true;
}
