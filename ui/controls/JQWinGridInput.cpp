// The grid's input: hit test, keys and MoveByKey, clicks with the double-click
// stopwatch, hover, wheel, the drop-down menu mode, the scroll bars'
// commands, and the stable sorts by a column or a row.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "ui/controls/JQWinGrid.h"
#include "ui/controls/JQWinValueCtrlUtil.h"
#include "ui/controls/JQWinValueCtrlsIf.h"

namespace {

// Key codes as they arrive in the first word of a key message; the values equal the Windows
// virtual-key codes, so they can't be renumbered freely.
enum : uint32 {
  kJQWinGridKeyEscape = 27,
  kJQWinGridKeyPageUp = 33,
  kJQWinGridKeyPageDown = 34,
  kJQWinGridKeyEnd = 35,
  kJQWinGridKeyHome = 36,
  kJQWinGridKeyLeft = 37,
  kJQWinGridKeyUp = 38,
  kJQWinGridKeyRight = 39,
  kJQWinGridKeyDown = 40,
  kJQWinGridKeyInsert = 45,
};

}  // namespace

// Without an owner the message is dropped. Several callers pass the address of a local record, so
// a receiver must copy what it wants to keep after the call.
void cJQWinGrid::SendToOwner(uint32 type, JQValueWord p1, JQValueWord p2) {
  if (mpOwner) SendMessageTo(mpOwner, type, p1, p2, 0);
}

// -- Hit test.

bool cJQWinGrid::HitTest(sint32 x, sint32 y, sint32* part, cJQWinGridPos* cell) {
  sint32 hit = kGridHitNone;
  cJQWinGridPos pos{0, 0};
  const cJQRect client = GetClientArea();
  cJQRect area;
  GetCellArea(&area);
  const auto inside = [](const cJQRect& r, sint32 px, sint32 py) {
    return px >= r.left && px < r.right && py >= r.top && py < r.bottom;
  };
  if (!inside(client, x, y)) {
    hit = kGridHitOutside;
  } else if (inside(area, x, y)) {
    hit = kGridHitCell;
  } else if (HasStyle(kGridColHeading) && HasStyle(kGridRowHeading)) {
    // Both bands start at the margins and overlap in the corner, so each heading test has to
    // exclude the other band.
    const bool columnBand = y >= mMargins[1] && y < mMargins[1] + mnHeadingHeight;
    const bool rowBand = x >= mMargins[0] && x < mMargins[0] + mnHeadingWidth;
    if (columnBand && !rowBand)
      hit = kGridHitColumnHeading;
    else if (columnBand && rowBand)
      hit = kGridHitCorner;
    else if (rowBand)
      hit = kGridHitRowHeading;
  }
  if (hit == kGridHitRowHeading || hit == kGridHitColumnHeading || hit == kGridHitCell) {
    // The visible counts can be fractional and are rounded up so that a partly shown last line can
    // still be hit: 3.4 columns are searched as 4.
    const sint64 columns = sint64(std::ceil(mfVisibleColumns)), rows = sint64(std::ceil(mfVisibleRows));
    // Adds up widths from the left edge until the sum passes x. With the area at 10, left column
    // 3, widths of 50 and x = 75, the sums are 60 and 110, so the column is 4. Sums and indices
    // are 64-bit so they cannot overflow near the last possible column. If no column reaches x,
    // the result stays 0.
    sint64 right = area.left;
    for (sint64 i = 0; i < columns && sint64(mnLeftColumn) + i <= INT32_MAX; ++i) {
      right += GetColumnWidth(sint32(mnLeftColumn + i));
      if (right > x) {
        pos.column = sint32(mnLeftColumn + i);
        break;
      }
    }
    sint64 bottom = area.top;
    for (sint64 j = 0; j < rows && sint64(mnTopRow) + j <= INT32_MAX; ++j) {
      bottom += GetRowHeight(sint32(mnTopRow + j));
      if (bottom > y) {
        pos.row = sint32(mnTopRow + j);
        break;
      }
    }
    // A heading point lies before the cell area on one axis, so the loop for that axis stops at
    // the first scrolled line. That index means nothing for a heading and is put back to 0.
    if (hit == kGridHitColumnHeading) pos.row = 0;
    if (hit == kGridHitRowHeading) pos.column = 0;
  }
  if (part) *part = hit;
  if (cell) *cell = pos;
  return hit != kGridHitNone;
}

// -- Keys.

bool cJQWinGrid::OnKeyDown(JQValueWord key, JQValueWord modifiers) {
  // A disabled grid consumes the key: nothing moves and the owner is not told.
  if (!IsEnabled()) return true;
  cJQRect used;
  const bool any = GetUsedRange(&used);
  switch (uint32(key)) {
    case kJQWinGridKeyEscape:
      // The owner gets Escape as an ordinary key message here, and again below as the grid's own
      // key notification.
      if (mpOwner) SendMessageTo(mpOwner, kWinMsgKeyDown, kJQWinGridKeyEscape, modifiers, 0);
      break;
    case kJQWinGridKeyPageUp:
    case kJQWinGridKeyPageDown: {
      const sint32 sign = key == kJQWinGridKeyPageUp ? -1 : 1;
      // Alt pages sideways instead of down. The fraction of the visible count is cut off, so 7.6
      // visible rows scroll by 7 and the row that was cut at the edge stays in view.
      if (modifiers & kWinModAlt)
        ScrollColumns(sign * sint32(mfVisibleColumns));
      else
        ScrollRows(sign * sint32(mfVisibleRows));
      break;
    }
    case kJQWinGridKeyEnd:
      // Each axis is handled alone. Without the past-last style the target is the last used line,
      // or 0 in an empty grid. With it, the target is the last line of a fixed count, and an axis
      // with no fixed count does not move.
      if (!HasStyle(kGridPastLastCol))
        SetLeftColumn(any ? used.right : 0);
      else if (HasFixedColumns())
        SetLeftColumn(mnColumnCount - 1);
      if (!HasStyle(kGridPastLastRow))
        SetTopRow(any ? used.bottom : 0);
      else if (HasFixedRows())
        SetTopRow(mnRowCount - 1);
      break;
    case kJQWinGridKeyHome:
      SetLeftColumnTopRow(0, 0);
      break;
    case kJQWinGridKeyLeft:
    case kJQWinGridKeyUp:
    case kJQWinGridKeyRight:
    case kJQWinGridKeyDown:
      MoveByKey(uint32(key), uint32(modifiers));
      break;
    case kJQWinGridKeyInsert:
      mnStyle ^= kGridInsertMode;
      break;
    default:
      break;
  }
  // Sent after the key has been handled, so the owner sees the new scroll position and selection.
  // Keys the grid itself ignores are reported too.
  SendToOwner(kGridMsgKey, reinterpret_cast<JQValueWord>(static_cast<cIJQWinGrid*>(this)), key);
  return true;
}

bool cJQWinGrid::OnKeyUp(JQValueWord key, JQValueWord modifiers) {
  if (key == kJQWinGridKeyEscape && mpOwner) SendMessageTo(mpOwner, kWinMsgKeyUp, kJQWinGridKeyEscape, modifiers, 0);
  return true;
}

bool cJQWinGrid::MoveByKey(uint32 key, uint32 modifiers) {
  // The move starts from the newest selection entry. This must be a copy, because the selection
  // may be cleared below. With nothing selected it starts at column 0, row 1, so Up lands on row
  // 0.
  cJQWinGridPos pos = mSelection.empty() ? cJQWinGridPos{0, 1} : mSelection.back();
  cJQRect used;
  const bool any = GetUsedRange(&used);
  switch (key) {
    case kJQWinGridKeyLeft:
    case kJQWinGridKeyUp: {
      sint32& value = key == kJQWinGridKeyLeft ? pos.column : pos.row;
      // A move before the first line fails here, ahead of any change, so the selection stays as it
      // was.
      if (value <= 0) {
        PlaySound(2);
        return false;
      }
      --value;
      break;
    }
    case kJQWinGridKeyRight:
    case kJQWinGridKeyDown: {
      const bool columns = key == kJQWinGridKeyRight;
      sint32& value = columns ? pos.column : pos.row;
      const bool past = HasStyle(columns ? kGridPastLastCol : kGridPastLastRow);
      const sint32 count = columns ? mnColumnCount : mnRowCount;
      // The limit is one past the last line allowed. If the last used column is 4, the limit is 5:
      // from 3 the move goes to 4, and from 4 it stays there and selects it again without a sound.
      // With the past-last style and 10 columns, Right on column 9 plays the sound and fails. With
      // that style and no count, only the integer range stops the move.
      bool limited = true;
      sint64 limit = 0;
      if (!past)
        limit = (any ? sint64(columns ? used.right : used.bottom) : 0) + 1;
      else if (count > 0)
        limit = count;
      else
        limited = false;
      if (limited && sint64(value) >= limit - 1) {
        if (past) {
          PlaySound(2);
          return false;
        }
      } else if (value < INT32_MAX) {
        ++value;
      }
      break;
    }
    default:
      return false;
  }
  // Shift keeps the earlier entries, so repeated moves extend the selection.
  if (!(modifiers & kWinModShift)) mSelection.clear();
  // The owner hears of the new current cell before it is selected; the selection and the scrolling
  // below read pos after this call.
  SendToOwner(kGridMsgCurrentCell, reinterpret_cast<JQValueWord>(static_cast<cIJQWinGrid*>(this)),
              reinterpret_cast<JQValueWord>(&pos));
  SetSelected(pos.column, pos.row, true);
  switch (key) {
    case kJQWinGridKeyLeft:
      if (pos.column < mnLeftColumn) SetLeftColumn(pos.column);
      break;
    case kJQWinGridKeyUp:
      if (pos.row < mnTopRow) SetTopRow(pos.row);
      break;
    case kJQWinGridKeyRight:
      // Scrolls just far enough to make the new column the last visible one. With left column 2
      // and 3 visible, column 4 needs no scrolling, while column 5 gives 5 - 3 + 1 = 3, which
      // shows columns 3 to 5.
      if (float64(pos.column) >= float64(mnLeftColumn) + mfVisibleColumns)
        SetLeftColumn(JQWinSaturate32(sint64(float64(pos.column) - mfVisibleColumns + 1.0)));
      break;
    default:
      if (float64(pos.row) >= float64(mnTopRow) + mfVisibleRows)
        SetTopRow(JQWinSaturate32(sint64(float64(pos.row) - mfVisibleRows + 1.0)));
      break;
  }
  SetScrollBarRanges();
  MarkLayoutDirty();
  Invalidate();
  return true;
}

// -- Mouse.

bool cJQWinGrid::ForwardToScrollBar(uint32 type, sint32 x, sint32 y, uint32 modifiers, bool* result) {
  for (cIJQWinScrollbar* bar : {mpVBar, mpHBar}) {
    if (!bar) continue;
    cIJQWin* window = bar->GetWindow();
    if (x < window->GetLeft() || x >= window->GetRight() || y < window->GetTop() || y >= window->GetBottom()) continue;
    // The bar expects coordinates relative to itself: x = 185 on a bar starting at 180 becomes 5.
    // They travel as 16-bit words, and the modifiers go in the upper half of the third word.
    const sint32 bx = x - window->GetLeft(), by = y - window->GetTop();
    cJQWinMessage message(type, JQValueWord(uint16(sint16(bx))), JQValueWord(uint16(sint16(by))),
                          JQValueWord(modifiers & 0xFFFF) << 16);
    // The bar has the capture while it handles the press, then the grid takes it back. The
    // drop-down branches of the mouse handlers test HasCapture and would stop working without the
    // second call.
    if (mpMgr && type == kWinMsgMouseDownL) mpMgr->SetCapture(window);
    const bool answer = window->ProcessMessage(&message);
    if (mpMgr && type == kWinMsgMouseDownL) mpMgr->SetCapture(this);
    if (result) *result = answer;
    return true;
  }
  return false;
}

bool cJQWinGrid::OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) {
  if (!IsEnabled()) return true;
  const cJQRect client = GetClientArea();
  const bool inside = x >= client.left && x < client.right && y >= client.top && y < client.bottom;
  // In drop-down mode a press selects nothing. Outside the client area it only notifies the owner,
  // and inside it can only work a scroll bar; choosing a cell is left to the button release.
  if (HasStyle(kGridDropDown) && HasCapture()) {
    if (!inside) {
      SendToOwner(kGridMsgOutsideClick, reinterpret_cast<JQValueWord>(static_cast<cIJQWinGrid*>(this)), 0);
      return true;
    }
    bool result = true;
    ForwardToScrollBar(kWinMsgMouseDownL, x, y, modifiers, &result);
    return result;
  }
  bool doubleClick = false;
  const uint32 now = JQWinControlClock();
  // Unsigned subtraction keeps the interval right when the clock wraps: from 0xFFFFFF00 to 0x64 is
  // 356 ms, still a double click. The stopwatch then stops, so a third quick click starts a new
  // pair.
  if (mbClickTimerRunning && now - mnClickTimerStart < kGridDoubleClickMs) {
    doubleClick = true;
    mbClickTimerRunning = false;
  } else {
    mbClickTimerRunning = true;
    mnClickTimerStart = now;
  }
  sint32 part = kGridHitNone;
  cJQWinGridPos pos;
  HitTest(x, y, &part, &pos);
  cJQRect used;
  const bool any = GetUsedRange(&used);
  if (part == kGridHitRowHeading) {
    mSelection.clear();
    if (any)
      for (sint64 c = used.left; c <= used.right; ++c) SetSelected(sint32(c), pos.row, true);
    MarkDirty();
  } else if (part == kGridHitColumnHeading) {
    mSelection.clear();
    // The row numbers are copied first so that the loop does not depend on mCells staying
    // unchanged during SetSelected. Only rows with an entry in mCells are selected, not the whole
    // height of the column.
    std::vector<sint32> rows;
    for (const auto& [row, cells] : mCells) rows.push_back(row);
    for (sint32 row : rows) SetSelected(pos.column, row, true);
    MarkDirty();
  } else if (part == kGridHitCell) {
    // Plain, Ctrl and Shift clicks are told apart by exact match. Any other combination, such as
    // Ctrl with Shift, leaves the selection alone but still notifies the owner below.
    const uint32 mods = modifiers & (kWinModShift | kWinModCtrl | kWinModAlt);
    if (mods == 0) {
      ClearSelection();
      SetSelected(pos.column, pos.row, true);
    } else if (mods == kWinModCtrl) {
      SetSelected(pos.column, pos.row, !IsSelected(pos.column, pos.row));
    } else if (mods == kWinModShift) {
      if (mSelection.empty()) {
        SetSelected(pos.column, pos.row, true);
      } else {
        // The newest entry is the anchor, copied because SetSelected changes the list. From (2, 5)
        // a Shift click on (4, 3) selects columns 2 to 4 in rows 3 to 5, on top of what was
        // already selected.
        const cJQWinGridPos last = mSelection.back();
        for (sint64 c = std::min(last.column, pos.column); c <= std::max(last.column, pos.column); ++c)
          for (sint64 r = std::min(last.row, pos.row); r <= std::max(last.row, pos.row); ++r)
            SetSelected(sint32(c), sint32(r), true);
      }
    }
  }
  const cJQWinGridHit hit{part, pos.column, pos.row};
  // Two quick clicks form a double click only if they hit the same part, column and row. Otherwise
  // the second is reported as a single click.
  const bool changed = !(hit == mLastClick);
  if (changed) doubleClick = false;
  mLastClick = hit;
  const JQValueWord self = reinterpret_cast<JQValueWord>(static_cast<cIJQWinGrid*>(this));
  // A double click replaces the click notification instead of following it. The current-cell
  // message goes out only when the hit differs from the last one.
  if (!doubleClick) {
    SendToOwner(kGridMsgClick, self, reinterpret_cast<JQValueWord>(&mLastClick));
    if (changed) {
      cJQWinGridPos current{mLastClick.column, mLastClick.row};
      SendToOwner(kGridMsgCurrentCell, self, reinterpret_cast<JQValueWord>(&current));
      MarkDirty();
    }
  } else {
    SendToOwner(kGridMsgDoubleClick, self, reinterpret_cast<JQValueWord>(&mLastClick));
  }
  return true;
}

bool cJQWinGrid::OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) {
  // Releases matter only in drop-down mode, where they make the choice. A release outside the
  // client area is consumed without effect, and one on a scroll bar goes to the bar.
  if (!HasStyle(kGridDropDown) || !HasCapture()) return false;
  const cJQRect client = GetClientArea();
  if (x < client.left || x >= client.right || y < client.top || y >= client.bottom) return true;
  bool result = true;
  if (ForwardToScrollBar(kWinMsgMouseUpL, x, y, modifiers, &result)) return result;
  sint32 part = kGridHitNone;
  cJQWinGridPos pos;
  if (HitTest(x, y, &part, &pos)) {
    mLastClick = {part, pos.column, pos.row};
    SendToOwner(kGridMsgClick, reinterpret_cast<JQValueWord>(static_cast<cIJQWinGrid*>(this)),
                reinterpret_cast<JQValueWord>(&mLastClick));
  }
  return true;
}

bool cJQWinGrid::OnMouseMove(sint32 x, sint32 y, uint32 modifiers) {
  sint32 part = kGridHitNone;
  cJQWinGridPos pos;
  if (HasStyle(kGridDropDown) && HasCapture()) {
    const cJQRect client = GetClientArea();
    if (x < client.left || x >= client.right || y < client.top || y >= client.bottom) return true;
    bool result = true;
    if (ForwardToScrollBar(kWinMsgMouseMove, x, y, modifiers, &result)) return result;
    if (HitTest(x, y, &part, &pos) && part == kGridHitCell) {
      const cJQWinGridHit hit{kGridHitCell, pos.column, pos.row};
      // The selection follows the pointer and changes only when another cell is reached. The owner
      // is not told until the button is released.
      if (!(hit == mLastClick)) {
        ClearSelection();
        SetSelected(pos.column, pos.row, true);
      }
      mLastClick = hit;
    }
    return true;
  }
  if (!HitTest(x, y, &part, &pos)) return false;
  const cJQWinGridHit hit{part, pos.column, pos.row};
  // Hover is reported once per heading or cell entered. Moving over the corner also updates
  // mLastHover, so coming back to the same cell reports it again. The owner gets a copy and cannot
  // change the grid's record.
  if ((part == kGridHitRowHeading || part == kGridHitColumnHeading || part == kGridHitCell) && !(hit == mLastHover)) {
    cJQWinGridHit copy = hit;
    SendToOwner(kGridMsgHover, reinterpret_cast<JQValueWord>(static_cast<cIJQWinGrid*>(this)),
                reinterpret_cast<JQValueWord>(&copy));
  }
  mLastHover = hit;
  return true;
}

bool cJQWinGrid::OnMouseWheel(sint32, sint32, uint32, sint32 delta) {
  // A positive delta scrolls towards the first row. Integer division drops the remainder: 120
  // gives -1 row, and 99 gives no movement.
  ScrollRows(delta / -100);
  return true;
}

bool cJQWinGrid::OnSetFocus(cIJQWin* previous) {
  if (IsVisible()) MarkDirty();
  return cJQWin::OnSetFocus(previous);
}

bool cJQWinGrid::OnKillFocus(cIJQWin*) {
  if (IsVisible()) MarkDirty();
  return false;
}

bool cJQWinGrid::ProcessMessage(cJQWinMessage* message) {
  // The first word is the notification code and the second is the window ID of the bar. Changes
  // that arrive while mbSettingBars is set are not taken as scrolling. Whatever happens here, the
  // message still goes on to the base class.
  if (message && message->type == kWinMsgCommand && uint32(message->p1) == kSliderNotifyChanged && !mbSettingBars) {
    const uint32 id = uint32(message->p2);
    if (id == kGridScrollBarV && mpVBar) {
      const sint32 value = mpVBar->GetValue();
      if (value != mnTopRow) {
        mnTopRow = std::max(value, 0);
        MarkLayoutDirty();
        Invalidate();
      }
    } else if (id == kGridScrollBarH && mpHBar) {
      const sint32 value = mpHBar->GetValue();
      if (value != mnLeftColumn) {
        mnLeftColumn = std::max(value, 0);
        MarkLayoutDirty();
        Invalidate();
      }
    }
  }
  return cJQWin::ProcessMessage(message);
}

uint32 cJQWinGrid::SetFlag(uint32 mask, bool on) {
  // The bars are windows of their own, so the enabled state has to be handed on to them. Either
  // may not exist.
  if (mask & winflag_enabled) {
    if (mpVBar) mpVBar->GetWindow()->SetFlag(winflag_enabled, on);
    if (mpHBar) mpHBar->GetWindow()->SetFlag(winflag_enabled, on);
  }
  return cJQWin::SetFlag(mask, on);
}

// -- Sorting.

sint32 cJQWinGrid::CompareCells(const cJQWinGridCell* a, const cJQWinGridCell* b) {
  if (!a || !b || a->kind != b->kind || a->kind != kGridCellText) return 0;
  const auto* sa = static_cast<const cJQString*>(a->content);
  const auto* sb = static_cast<const cJQString*>(b->content);
  // A text cell with null content compares as an empty string. Case is ignored for ASCII letters
  // only, and higher bytes compare by unsigned value. When one text is the start of the other, the
  // shorter comes first: "ab" before "ABC".
  const uint32 la = sa ? sa->Length() : 0, lb = sb ? sb->Length() : 0;
  for (uint32 i = 0; i < la && i < lb; ++i) {
    uint8 ca = uint8(sa->Data()[i]), cb = uint8(sb->Data()[i]);
    if (ca < 128) ca = uint8(std::tolower(ca));
    if (cb < 128) cb = uint8(std::tolower(cb));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return la == lb ? 0 : la < lb ? -1 : 1;
}

// byColumn: the cells of column `key` order the rows, and the columns to
// reorder move their cells to the new rows. Otherwise the same with rows and
// columns exchanged.
void cJQWinGrid::SortLines(bool byColumn, sint32 key, bool descending, bool whole, tJQWinGridCompare compare) {
  if (!compare) compare = &cJQWinGrid::CompareCells;
  // Positions along the sort axis that hold a key cell, in order.
  std::vector<sint32> positions;
  std::vector<const cJQWinGridCell*> keys;
  // mCells is keyed by row and then by column, so a key column has to be looked up in each row,
  // while a key row is found at once. A key row without cells leaves both lists empty.
  if (byColumn) {
    for (const auto& [row, cells] : mCells) {
      auto it = cells.find(key);
      if (it != cells.end()) {
        positions.push_back(row);
        keys.push_back(it->second);
      }
    }
  } else {
    auto r = mCells.find(key);
    if (r != mCells.end())
      for (const auto& [column, cell] : r->second) {
        positions.push_back(column);
        keys.push_back(cell);
      }
  }
  std::vector<size_t> order(positions.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Descending order swaps the arguments instead of reversing the result, so lines with equal keys
  // keep their old order in both directions.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return descending ? compare(keys[b], keys[a]) < 0 : compare(keys[a], keys[b]) < 0;
  });
  std::map<sint32, sint32> sorted;  // old position -> new position
  // Sorted lines are packed from 0, which closes gaps. Keys "c", "a", "b" in rows 2, 5, 7 give 5
  // -> 0, 7 -> 1 and 2 -> 2.
  for (size_t i = 0; i < order.size(); ++i) sorted[positions[order[i]]] = sint32(i);
  const sint32 n = sint32(order.size());

  // The lines whose cells are reordered.
  std::vector<sint32> lines;
  // The line numbers are collected before any cell moves, because detaching and putting cells
  // changes the containers they come from.
  if (!whole) {
    lines.push_back(key);
  } else if (byColumn) {
    for (const auto& [column, count] : mColumnUse) lines.push_back(column);
  } else {
    for (const auto& [row, cells] : mCells) lines.push_back(row);
  }
  // Positions without a key cell, over all reordered lines, follow the sorted
  // ones in their old order. One numbering for all the lines keeps whole rows
  // (columns) together: a line that lacks a cell at one such position must
  // not move the next one's cells up into its place.
  std::set<sint32> keyless;
  for (sint32 line : lines) {
    if (byColumn) {
      for (const auto& [row, cells] : mCells)
        if (cells.count(line) && !sorted.count(row)) keyless.insert(row);
    } else {
      auto r = mCells.find(line);
      if (r == mCells.end()) continue;
      for (const auto& [column, cell] : r->second)
        if (!sorted.count(column)) keyless.insert(column);
    }
  }
  std::map<sint32, sint32> rest;
  sint32 next = n;
  // Continuing the example with three sorted rows, rows 1 and 9 that have cells but no key cell
  // become 3 and 4.
  for (sint32 old : keyless) rest[old] = next++;
  for (sint32 line : lines) {
    // All cells of a line are detached before the first is put back. Otherwise a cell could land
    // on a position still held by one that has not moved yet.
    std::vector<cJQWinGridCell*> taken;
    if (byColumn) {
      std::vector<sint32> rows;
      for (const auto& [row, cells] : mCells)
        if (cells.count(line)) rows.push_back(row);
      for (sint32 row : rows) taken.push_back(DetachCell(line, row));
    } else {
      auto r = mCells.find(line);
      if (r == mCells.end()) continue;
      std::vector<sint32> columns;
      for (const auto& [column, cell] : r->second) columns.push_back(column);
      for (sint32 column : columns) taken.push_back(DetachCell(column, line));
    }
    for (cJQWinGridCell* cell : taken) {
      // Relies on a detached cell still carrying its old row and column. The pass above numbered
      // every position these lines use, so the lookup in rest finds an entry.
      const sint32 old = byColumn ? cell->row : cell->column;
      auto it = sorted.find(old);
      const sint32 target = it != sorted.end() ? it->second : rest.at(old);
      if (byColumn)
        PutCell(cell, line, target);
      else
        PutCell(cell, target, line);
    }
  }
  // Selection entries follow their lines. A whole sort moves every row
  // (column), so every entry follows, whatever line it names, empty or not;
  // otherwise only the entries of the key line. An entry on a position that
  // held no cell at all goes after the positions that did, so that it does
  // not land on a sorted one.
  std::map<sint32, sint32> vacant;
  for (const cJQWinGridPos& entry : mSelection) {
    const sint32 line = byColumn ? entry.column : entry.row;
    const sint32 along = byColumn ? entry.row : entry.column;
    if ((whole || line == key) && !sorted.count(along) && !rest.count(along)) vacant[along] = 0;
  }
  // The map holds each vacant position once and in ascending order, so these entries keep their
  // relative order and no two positions share a target.
  for (auto& [old, target] : vacant) target = next++;
  for (cJQWinGridPos& entry : mSelection) {
    const sint32 line = byColumn ? entry.column : entry.row;
    if (!whole && line != key) continue;
    sint32& along = byColumn ? entry.row : entry.column;
    if (auto s = sorted.find(along); s != sorted.end())
      along = s->second;
    else if (auto k = rest.find(along); k != rest.end())
      along = k->second;
    else
      along = vacant.at(along);
  }
  // Measured sizes are stale once cells have moved. Column sizes are dropped only when cells
  // changed columns. The formats themselves, with their styles and fixed sizes, stay at their
  // positions and do not follow the sorted lines.
  for (auto& [row, format] : mRowFormats) format.cachedSize = -1;
  if (!byColumn)
    for (auto& [column, format] : mColumnFormats) format.cachedSize = -1;
  ResetUsedRowCaches();
  MarkLayoutDirty();
  Invalidate();
}

// Succeeds even if the key column has no cells. A whole-row sort then still packs the rows: cells
// in rows 3 and 8 move to rows 0 and 1.
bool cJQWinGrid::SortByColumn(sint32 column, bool descending, bool wholeRows, tJQWinGridCompare compare) {
  SortLines(true, column, descending, wholeRows, compare);
  return true;
}

bool cJQWinGrid::SortByRow(sint32 row, bool descending, bool wholeColumns, tJQWinGridCompare compare) {
  SortLines(false, row, descending, wholeColumns, compare);
  return true;
}
