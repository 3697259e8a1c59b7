// The grid's data model, layout, scrolling and cell operations, and its
// input driven through synthetic events and the controls' test clock.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "framework/core/JQCOM.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinScrollbar.h"
#include "ui/controls/JQWinTextEdit.h"
#include "ui/tests/support/UIGridFixture.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

using Grid = cGridFixture;

// A counted object that reports its count.
class cGridCounted : public cIJQUnknown {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != 0x1234567 || !out) return false;
    *out = this;
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++count; }
  uint32 Release() override { return --count; }
  uint32 count = 1;
};

}  // namespace

TEST_F(Grid, FacesFactoryAndRefusedIndexes) {
  cJQRefPtr<cIJQWinGrid> grid;
  ASSERT_TRUE(JQGetWinClassDirector()->CreateObject(kJQWinGridClassID, kIIDJQWinGrid, grid.AsOutVoid()));
  EXPECT_EQ(grid->GetStyle(), 0x19BFFu);
  cJQRefPtr<cIJQWin> window;
  ASSERT_TRUE(grid->QueryInterface(kIIDJQWin, window.AsOutVoid()));
  EXPECT_EQ(window.get(), grid->GetWindow());
  cJQRefPtr<cIJQWinGrid> back;
  EXPECT_TRUE(window->QueryInterface(kIIDJQWinGrid, back.AsOutVoid()));
  EXPECT_EQ(back.get(), grid.get());

  cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170});
  uint32 before = 0;
  ASSERT_TRUE(g->GetColorNative(&before, 0));
  EXPECT_FALSE(g->SetColorNative(0x123456, 6));
  EXPECT_FALSE(g->SetColor(6, 0x123456));
  EXPECT_FALSE(g->GetColorNative(&before, 6));
  EXPECT_FALSE(g->SetColumnsColorNative(1, 6, 0, 1));
  EXPECT_FALSE(g->SetCellColorNative(0, 0, 6, 1));
  EXPECT_EQ(g->GetCellCount(), 0u);  // the refused setter made no record
  EXPECT_FALSE(g->SetSound(3, 7));
  EXPECT_TRUE(g->SetSound(2, 7));
  uint32 after = 0;
  g->GetColorNative(&after, 0);
  EXPECT_EQ(after, before);
}

TEST_F(Grid, StyleMergeDefaultRowColumnCell) {
  cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170});
  cJQWinGridStyle row, column, cell;
  row.colors[0] = 0x111111;
  row.colors[1] = 0x222222;
  row.horizontal = 3;
  column.colors[1] = 0x333333;
  column.vertical = 7;
  cell.colors[1] = 0x444444;
  cell.mark = 9;
  ASSERT_TRUE(g->SetStyleRecord(-1, 2, row));
  ASSERT_TRUE(g->SetStyleRecord(1, -1, column));
  ASSERT_TRUE(g->SetStyleRecord(1, 2, cell));
  struct Case {
    sint32 column, row;
    uint32 text, back;
    uint8 horizontal, vertical, mark;
  } cases[] = {
      {0, 0, 0xFF000000, 0xFFFFFFFF, 2, 5, 1},  // the default
      {0, 2, 0x111111, 0x222222, 3, 5, 1},      // the row's
      {1, 0, 0xFF000000, 0x333333, 2, 7, 1},    // the column's
      {1, 2, 0x111111, 0x444444, 3, 7, 9},      // cell beats column beats row
  };
  for (const Case& c : cases) {
    cJQWinGridStyle s;
    ASSERT_TRUE(g->GetCellStyle(c.column, c.row, &s));
    EXPECT_EQ(s.colors[0], c.text) << c.column << "," << c.row;
    EXPECT_EQ(s.colors[1], c.back) << c.column << "," << c.row;
    EXPECT_EQ(s.horizontal, c.horizontal);
    EXPECT_EQ(s.vertical, c.vertical);
    EXPECT_EQ(s.mark, c.mark);
  }
  // A cell that only had a style is gone with it.
  EXPECT_TRUE(g->ClearCellStyle(1, 2));
  EXPECT_EQ(g->FindCell(1, 2), nullptr);
}

TEST_F(Grid, SelectionUnitsAndMaximum) {
  cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170});
  struct Case {
    uint32 unit;
    bool otherColumnSameRow, sameColumnOtherRow;
  } cases[] = {{kGridSelectColumns, false, true}, {kGridSelectRows, true, false}, {kGridSelectCells, false, false}};
  for (const Case& c : cases) {
    g->SetSelectionRule(c.unit, 10);
    EXPECT_TRUE(g->SetSelected(1, 1, true));
    EXPECT_TRUE(g->IsSelected(1, 1));
    EXPECT_EQ(g->IsSelected(4, 1), c.otherColumnSameRow) << c.unit;
    EXPECT_EQ(g->IsSelected(1, 4), c.sameColumnOtherRow) << c.unit;
    EXPECT_FALSE(g->SetSelected(1, 1, true));  // no change
  }
  // Unit 1: two cells of one row, both entries go with any cell of the row.
  g->SetSelectionRule(kGridSelectCells, 10);
  g->SetSelected(1, 3, true);
  g->SetSelected(2, 3, true);
  g->SetSelectionRule(kGridSelectRows, 10);
  EXPECT_EQ(g->GetSelectionCount(), 0u);  // the rule clears
  g->SetSelectionRule(kGridSelectCells, 10);
  g->SetSelected(1, 3, true);
  g->SetSelected(2, 3, true);
  EXPECT_EQ(g->GetSelectionCount(), 2u);
  // Switching the unit without the rule: keep the entries.
  uint32 unit = 0, maximum = 0;
  g->GetSelectionRule(&unit, &maximum);
  EXPECT_EQ(maximum, 10u);
  g->SetSelectionRule(kGridSelectRows, 10);
  g->SetSelected(1, 3, true);
  g->SetSelected(2, 3, true);  // matches the row: nothing added
  EXPECT_EQ(g->GetSelectionCount(), 1u);

  // The maximum: the third entry is refused; SelectCell with a maximum below 1 too.
  g->SetSelectionRule(kGridSelectCells, 2);
  EXPECT_TRUE(g->SetSelected(0, 0, true));
  EXPECT_TRUE(g->SetSelected(1, 0, true));
  EXPECT_FALSE(g->SetSelected(2, 0, true));
  std::vector<cJQWinGridPos> expected{{0, 0}, {1, 0}};
  EXPECT_EQ(Selection(g), expected);
  uint32 n = 1;
  cJQWinGridPos first;
  EXPECT_TRUE(g->GetSelection(&first, &n));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(first, (cJQWinGridPos{0, 0}));
  EXPECT_TRUE(g->SelectCell(5, 5));
  EXPECT_FALSE(g->SelectCell(5, 5));  // already the only entry
  g->SetSelectionRule(kGridSelectCells, 0);
  EXPECT_FALSE(g->SelectCell(1, 1));
  sint32 c = 0, r = 0;
  EXPECT_FALSE(g->GetFirstSelected(&c, &r));
}

TEST_F(Grid, ListModeStyleAndSelection) {
  struct Case {
    uint32 maximum;
    bool allowNone;
    uint32 entries;
    bool noSelBit;
  } cases[] = {{1, false, 1, false}, {0, false, 0, false}, {3, true, 0, true}};
  for (const Case& c : cases) {
    cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170}, false, kGridStyleAll);
    ASSERT_TRUE(g->SetListMode(3, c.maximum, c.allowNone));
    const uint32 expectedStyle = ((kGridStyleAll & 0xFFFC2BA6u) | 0x2BA6u) | (c.noSelBit ? uint32(kGridAllowNoSel) : 0u);
    EXPECT_EQ(g->GetStyle(), expectedStyle);
    sint32 columns = 0, rows = 0;
    g->GetCounts(&columns, &rows);
    EXPECT_EQ(columns, 3);
    EXPECT_EQ(rows, -1);
    uint32 unit = 9, maximum = 9;
    g->GetSelectionRule(&unit, &maximum);
    EXPECT_EQ(unit, kGridSelectRows);
    EXPECT_EQ(maximum, c.maximum);
    EXPECT_EQ(g->GetSelectionCount(), c.entries) << c.maximum;
    if (c.entries) {
      EXPECT_TRUE(g->IsSelected(0, 0));
    }
    owner->DestroyChild(g);
  }
}

TEST_F(Grid, UsedRangeVisibleFractionAndFixedRowHeights) {
  cJQRefPtr<cSoundGrid> g = Make({0, 0, 205, 100});
  cJQRect used{1, 1, 1, 1};
  EXPECT_FALSE(g->GetUsedRange(&used));
  EXPECT_EQ(used, (cJQRect{0, 0, 0, 0}));
  g->SetCellText(7, 3, "a", -1, 1, false);
  g->SetCellText(2, 9, "b", -1, 1, false);
  EXPECT_TRUE(g->GetUsedRange(&used));
  EXPECT_EQ(used, (cJQRect{2, 3, 7, 9}));

  // Columns of 100: 5 % of the third column does not count, 6 % does.
  g->SetColumnsWidth(0, 64, 100);
  struct Case {
    sint32 width;
    float32 visible;
  } cases[] = {{200, 2.0f}, {205, 2.0f}, {206, 2.06f}, {250, 2.5f}};
  for (const Case& c : cases) {
    g->SetArea(0, 0, c.width, 100);
    g->UpdateLayout();
    float32 columns = 0, rows = 0;
    g->GetVisibleCounts(&columns, &rows);
    EXPECT_NEAR(columns, c.visible, 1e-4) << c.width;
  }

  // Four fixed rows share the cell area's height (integer division).
  cJQRefPtr<cSoundGrid> f = Make({0, 0, 100, 103});
  f->SetRowsHeight(0, 64, -1);  // negative requests are stored as 0 ...
  cJQWinGridLineFormat* format = nullptr;
  ASSERT_TRUE(f->GetRowFormat(0, &format));
  EXPECT_EQ(format->fixedSize, 0);
  cJQWinGridStyle plain;
  for (sint32 r = 0; r < 64; ++r) f->SetStyleRecord(-1, r, plain);  // ... and a new format forgets them
  f->SetFixedCounts(false, true);
  f->SetCounts(-1, 4);
  f->UpdateLayout();
  for (sint32 r = 0; r < 4; ++r) EXPECT_EQ(f->GetRowHeight(r), 103 / 4) << r;
  EXPECT_FALSE(f->IsRowValid(4));
  // A row format's fixed height wins over the share.
  f->SetRowsHeight(1, 1, 7);
  EXPECT_EQ(f->GetRowHeight(1), 7);
}

TEST_F(Grid, NextFreePlaceFilling) {
  cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170});
  std::vector<cJQWinGridPos> placed;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(g->SetCellText(kGridNextFree, kGridNextFree, "x", -1, 1, false));
    sint32 c = -1, r = -1;
    ASSERT_TRUE(g->GetLastSetCell(&c, &r));
    placed.push_back({c, r});
  }
  EXPECT_EQ(placed, (std::vector<cJQWinGridPos>{{0, 0}, {0, 1}, {0, 2}}));
  struct Case {
    sint32 column, row;
    cJQWinGridPos expected;
  } cases[] = {
      {kGridNextFree, 1, {1, 1}},  // after the last cell of row 1
      {kGridNextFree, 7, {0, 7}},  // an empty row starts at 0
      {3, kGridNextFree, {3, 0}},  // an empty column starts at 0
      {0, kGridNextFree, {0, 8}},  // below the last cell of column 0
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(g->SetCellText(c.column, c.row, "y", -1, 1, false));
    sint32 col = -1, row = -1;
    g->GetLastSetCell(&col, &row);
    EXPECT_EQ((cJQWinGridPos{col, row}), c.expected);
  }
  // Both free on a used grid: down the last used column.
  ASSERT_TRUE(g->SetCellText(kGridNextFree, kGridNextFree, "z", -1, 1, false));
  sint32 col = -1, row = -1;
  g->GetLastSetCell(&col, &row);
  EXPECT_EQ((cJQWinGridPos{col, row}), (cJQWinGridPos{3, 1}));

  // A line filled up to the last index has no next free place: refused, and
  // nothing placed or cleared anywhere.
  cJQRefPtr<cSoundGrid> full = Make({10, 10, 210, 170});
  ASSERT_TRUE(full->SetCellText(0, INT_MAX - 1, "a", -1, 1, false));
  ASSERT_TRUE(full->SetCellText(0, kGridNextFree, "b", -1, 1, false));  // row INT_MAX
  ASSERT_TRUE(full->SetCellText(INT_MAX - 1, 5, "c", -1, 1, false));
  ASSERT_TRUE(full->SetCellText(kGridNextFree, 5, "d", -1, 1, false));  // column INT_MAX
  const uint32 cells = full->GetCellCount();
  EXPECT_FALSE(full->SetCellText(0, kGridNextFree, "e", -1, 1, false));
  EXPECT_FALSE(full->SetCellImage(kGridNextFree, 5, nullptr, 1));
  EXPECT_EQ(full->GetCellCount(), cells);
  cJQRect used;
  ASSERT_TRUE(full->GetUsedRange(&used));
  EXPECT_EQ(used.left, 0);
  EXPECT_EQ(used.top, 5);
  cJQString text;
  ASSERT_TRUE(full->GetCellText(0, INT_MAX, &text));
  EXPECT_STREQ(text.ToChar(), "b");
  ASSERT_TRUE(full->GetCellText(INT_MAX, 5, &text));
  EXPECT_STREQ(text.ToChar(), "d");
}

TEST_F(Grid, ScrollClampingIn64Bits) {
  cJQRefPtr<cSoundGrid> g = Make({0, 0, 200, 100});
  Fill(g, 1, 10);  // ten rows of 20 in a view of 100
  struct Case {
    bool fast;
    sint32 delta;
    sint32 top;
  } cases[] = {{false, 1000, 5}, {false, -1000, 0}, {false, 3, 3}, {true, INT_MAX, 5}, {true, INT_MIN, 0},
               {false, INT_MAX, 5}, {true, 1, 4}};
  for (const Case& c : cases) {
    if (c.top == 4) g->SetTopLeft(0, 0);
    c.fast ? g->ScrollRowsFast(c.delta) : g->ScrollRows(c.delta);
    sint32 column = -1, top = -1;
    g->GetTopLeft(&column, &top);
    EXPECT_EQ(top, c.top) << c.delta;
  }
  // Rows without end: only the start is limited.
  g->AddStyle(kGridPastLastRow);
  g->SetTopLeft(0, 5);
  g->ScrollRowsFast(INT_MAX);
  sint32 column = -1, top = -1;
  g->GetTopLeft(&column, &top);
  EXPECT_EQ(top, INT_MAX);
  g->ScrollRows(INT_MIN);
  g->GetTopLeft(&column, &top);
  EXPECT_EQ(top, 0);
  // SetTopRow: at most the last used row without fdpastlastrow.
  g->RemoveStyle(kGridPastLastRow);
  g->SetTopRow(50);
  g->GetTopLeft(&column, &top);
  EXPECT_EQ(top, 9);
}

TEST_F(Grid, UserDataRemembersObjectsPerCell) {
  cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170});
  cGridCounted object;
  // A raw word stored before an object: clearing it must not release it.
  ASSERT_TRUE(g->SetCellData(1, 1, 0x5A5A5A5A));
  ASSERT_TRUE(g->SetCellDataObject(2, 2, &object));
  EXPECT_EQ(object.count, 2u);
  void* out = nullptr;
  EXPECT_FALSE(g->QueryCellData(1, 1, 0x1234567, &out));  // a raw word is not asked
  EXPECT_TRUE(g->QueryCellData(2, 2, 0x1234567, &out));
  EXPECT_EQ(object.count, 3u);
  object.Release();
  EXPECT_TRUE(g->ClearCell(1, 1));
  EXPECT_EQ(g->GetCellData(2, 2), reinterpret_cast<JQValueWord>(&object));
  // A raw word over an object releases the object.
  ASSERT_TRUE(g->SetCellData(2, 2, 7));
  EXPECT_EQ(object.count, 1u);
  ASSERT_TRUE(g->SetGridDataObject(&object));
  EXPECT_EQ(object.count, 2u);
  EXPECT_TRUE(g->QueryGridData(0x1234567, &out));
  object.Release();
  g->SetGridData(3);
  EXPECT_EQ(object.count, 1u);
  EXPECT_FALSE(g->QueryGridData(0x1234567, &out));
  // An object in a cell is released with the cell.
  ASSERT_TRUE(g->SetCellDataObject(4, 4, &object));
  g->ClearAll();
  EXPECT_EQ(object.count, 1u);
  // Invalid cells and lines are refused.
  g->SetFixedCounts(true, true);
  g->SetCounts(3, 3);
  EXPECT_FALSE(g->SetCellData(3, 0, 1));
  EXPECT_FALSE(g->SetCellDataObject(0, 3, &object));
  EXPECT_FALSE(g->SetColumnData(3, 1));
  EXPECT_FALSE(g->SetRowData(-1, 1));
  EXPECT_TRUE(g->SetRowData(2, 9));
  EXPECT_EQ(g->GetRowData(2), 9u);
  EXPECT_EQ(object.count, 1u);
}

TEST_F(Grid, ZeroSizesAndZeroCounts) {
  // Default sizes below 1 are 1: a view without end still counts its lines.
  cJQRefPtr<cSoundGrid> g = Make({0, 0, 50, 30});
  g->SetDefaultColumnWidth(0);
  g->SetDefaultRowHeight(-4);
  EXPECT_EQ(g->GetDefaultColumnWidth(), 1);
  EXPECT_EQ(g->GetDefaultRowHeight(), 1);
  g->SetColumnsWidth(0, 64, -1);  // fixed 0 for the first columns
  cJQWinGridStyle plain;
  for (sint32 c = 0; c < 64; ++c) g->SetStyleRecord(c, -1, plain);
  g->SetRowsHeight(0, 64, -1);
  for (sint32 r = 0; r < 64; ++r) g->SetStyleRecord(-1, r, plain);
  g->AddStyle(kGridPastLastCol | kGridPastLastRow);
  g->UpdateLayout();
  float32 columns = 0, rows = 0;
  g->GetVisibleCounts(&columns, &rows);
  EXPECT_FLOAT_EQ(columns, 50.0f);
  EXPECT_FLOAT_EQ(rows, 30.0f);

  // A fixed count of 0 is no fixed count.
  cJQRefPtr<cSoundGrid> z = Make({0, 0, 100, 100});
  z->SetFixedCounts(true, true);
  z->SetCounts(0, 0);
  EXPECT_TRUE(z->IsCellValid(7, 7));
  EXPECT_TRUE(z->SetCellText(70, 70, "x", -1, 1, false));
  EXPECT_EQ(z->GetRowHeight(100), z->GetDefaultRowHeight());

  // No visible row: the vertical bar's page count is the total.
  cJQRefPtr<cSoundGrid> v = Make({0, 0, 100, 10}, false);
  v->RemoveStyle(kGridColHeading | kGridRowHeading | kGridHScroll | kGridPastLastRow);
  Fill(v, 1, 5);
  ASSERT_NE(v->GetVScrollBar(), nullptr);
  uint32 lines = 0, pages = 0;
  v->GetVScrollBar()->GetStepCounts(&lines, &pages);
  EXPECT_EQ(pages, 5u);
}

TEST_F(Grid, BadInputChangesNothing) {
  cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170});
  Fill(g, 3, 3);
  g->SetFixedCounts(true, true);
  g->SetCounts(3, 3);
  EXPECT_FALSE(g->SetCounts(-2, 3));
  EXPECT_FALSE(g->SetCellText(3, 0, "out", -1, 1, false));
  EXPECT_FALSE(g->SetCellImage(0, 5, nullptr, 1));
  EXPECT_FALSE(g->DeleteColumns(0, -1, 2));
  EXPECT_FALSE(g->DeleteRows(0, -1, 3));
  EXPECT_FALSE(g->MoveRows(0, 1, -1, true));
  EXPECT_FALSE(g->ClearCells(0, 0, -1, 1));
  EXPECT_FALSE(g->SetColumnsWidth(0, -1, 5));
  EXPECT_TRUE(g->SetColumnsWidth(0, INT_MAX, 41));  // cut to the fixed count
  EXPECT_EQ(g->GetColumnWidth(2), 41);
  EXPECT_FALSE(g->SetSelected(0, 0, false));
  EXPECT_EQ(g->GetCellCount(), 9u);
  // Windows: one already in a cell, the grid, or an ancestor of it.
  cJQRefPtr<cJQWin> child(new cJQWin());
  ASSERT_TRUE(g->SetCellWindow(1, 1, child, false, false, 1));
  EXPECT_FALSE(g->SetCellWindow(2, 2, child, false, false, 1));
  EXPECT_FALSE(g->SetCellWindow(2, 2, g, false, false, 1));
  EXPECT_FALSE(g->SetCellWindow(2, 2, owner, false, false, 1));
  EXPECT_FALSE(g->SetCellWindow(2, 2, main, false, false, 1));
  EXPECT_FALSE(g->SetCellWindow(0, 9, child, false, false, 1));
  sint32 c = -1, r = -1;
  EXPECT_TRUE(g->FindWindowCell(child, 0, &c, &r));
  EXPECT_EQ((cJQWinGridPos{c, r}), (cJQWinGridPos{1, 1}));
  EXPECT_EQ(g->GetCellCount(), 9u);
  // Huge ranges visit only the cells there are.
  g->SetFixedCounts(false, false);
  EXPECT_TRUE(g->ClearCells(1, 1, INT_MAX, INT_MAX));
  EXPECT_EQ(g->GetCellCount(), 5u);
  EXPECT_EQ(child->GetParent(), nullptr);
  EXPECT_TRUE(g->DeleteRows(2, INT_MAX, 3));
  EXPECT_EQ(g->GetCellCount(), 4u);  // row 2 was deleted
  // Formats for more lines than a call may make are refused; moves of huge
  // blocks visit the lines there are.
  EXPECT_FALSE(g->SetRowsHeight(0, INT_MAX, 5));
  EXPECT_FALSE(g->SetColumnsColorNative(1, 0, 5, INT_MAX));
  EXPECT_EQ(g->GetRowHeight(5), g->GetDefaultRowHeight());
  EXPECT_TRUE(g->MoveRows(0, 10, INT_MAX, false));
  EXPECT_EQ(g->GetCellCount(), 8u);
  EXPECT_NE(g->FindCell(0, 10), nullptr);
  EXPECT_TRUE(g->DeleteRows(10, INT_MAX, 1));
  EXPECT_TRUE(g->DeleteColumns(INT_MAX - 1, INT_MAX, 1));
  EXPECT_GT(g->GetRowsHeight(0, INT_MAX), 0);
  EXPECT_EQ(g->GetCellCount(), 4u);
  // Moved right by more than the columns there are: only column 0 still fits.
  EXPECT_TRUE(g->DeleteColumns(INT_MAX - 1, INT_MAX, 4));
  EXPECT_EQ(g->GetCellCount(), 2u);
  EXPECT_NE(g->FindCell(INT_MAX, 1), nullptr);
}

TEST_F(Grid, ShiftMoveDeleteAndAutoSize) {
  cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170});
  auto text = [&](sint32 c, sint32 r) {
    cJQString s;
    return g->GetCellText(c, r, &s) ? std::string(s.ToChar()) : std::string("-");
  };
  Fill(g, 4, 2);
  // Mode 2 makes room toward column 0: the row's cells up to the target move left.
  ASSERT_TRUE(g->SetCellText(1, 0, "new", -1, 2, false));
  EXPECT_EQ(text(0, 0), "1,0");
  EXPECT_EQ(text(1, 0), "new");
  EXPECT_EQ(text(2, 0), "2,0");
  // Mode 5 makes room away from row 0 along the column.
  ASSERT_TRUE(g->SetCellText(3, 0, "top", -1, 5, false));
  EXPECT_EQ(text(3, 0), "top");
  EXPECT_EQ(text(3, 1), "3,0");
  EXPECT_EQ(text(3, 2), "3,1");

  // Deleting column 1 closes the gap; mode 1 leaves it.
  ASSERT_TRUE(g->DeleteColumns(1, 1, 0));
  EXPECT_EQ(text(1, 0), "2,0");
  EXPECT_EQ(text(2, 0), "top");
  ASSERT_TRUE(g->DeleteColumns(0, 1, 1));
  EXPECT_EQ(text(0, 0), "-");
  EXPECT_EQ(text(1, 0), "2,0");
  ASSERT_TRUE(g->DeleteRows(0, 1, 0));  // mode 0 is 3: rows move up
  EXPECT_EQ(text(2, 0), "3,0");

  // Moving and copying a cell.
  EXPECT_TRUE(g->MoveCell(2, 0, 5, 5, true));
  EXPECT_EQ(text(2, 0), "3,0");
  EXPECT_EQ(text(5, 5), "3,0");
  EXPECT_TRUE(g->MoveCell(2, 0, 6, 6, false));
  EXPECT_EQ(text(2, 0), "-");
  EXPECT_TRUE(g->MoveCell(9, 9, 6, 6, false));  // an empty source clears the target
  EXPECT_EQ(text(6, 6), "-");

  // Columns move with their user words and headings.
  g->SetColumnData(5, 55);
  g->SetColumnHeadingText(5, "five");
  ASSERT_TRUE(g->MoveColumns(5, 8, 1, true));
  EXPECT_EQ(text(8, 5), "3,0");
  EXPECT_EQ(text(5, 5), "-");
  EXPECT_EQ(g->GetColumnData(8), 55u);
  EXPECT_EQ(g->GetColumnData(5), 0u);

  // FindText: first match in row order, then column order; whole match.
  sint32 c = -1, r = -1;
  EXPECT_TRUE(g->FindText(",1", -1, 0, INT_MAX, 0, INT_MAX, &c, &r, false));
  EXPECT_EQ((cJQWinGridPos{c, r}), (cJQWinGridPos{1, 0}));
  EXPECT_TRUE(g->FindText(",1", -1, 2, 1, 0, INT_MAX, &c, &r, false));
  EXPECT_EQ((cJQWinGridPos{c, r}), (cJQWinGridPos{2, 1}));
  EXPECT_FALSE(g->FindText("3,", -1, 0, INT_MAX, 0, INT_MAX, &c, &r, true));
  EXPECT_TRUE(g->FindText("3,0", 3, 0, INT_MAX, 0, INT_MAX, &c, &r, true));
  EXPECT_EQ((cJQWinGridPos{c, r}), (cJQWinGridPos{8, 5}));

  // Auto-size from the widest window of a column.
  cJQRefPtr<cJQWin> wide(new cJQWin());
  wide->SetArea(0, 0, 150, 10);
  ASSERT_TRUE(g->SetCellWindow(70, 0, wide, false, false, 1));
  EXPECT_EQ(g->GetColumnWidth(70), g->GetDefaultColumnWidth());
  ASSERT_TRUE(g->AutoSizeColumns(68, 5));
  EXPECT_EQ(g->GetColumnWidth(70), 150);
}

TEST_F(Grid, CellsEditedInPlaceAndScrollBarsOnDemand) {
  cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170}, false);
  g->RemoveStyle(kGridColHeading | kGridRowHeading | kGridPastLastCol | kGridPastLastRow);
  ASSERT_TRUE(g->SetCellText(0, 0, "edit me", -1, 1, true));
  uint32 kind = 0;
  ASSERT_TRUE(g->GetCellKind(0, 0, &kind));
  EXPECT_EQ(kind, kGridCellWindow);
  cIJQWin* window = nullptr;
  ASSERT_TRUE(g->GetCellWindow(0, 0, &window));
  cJQString text;
  ASSERT_TRUE(g->GetCellText(0, 0, &text));
  EXPECT_STREQ(text.ToChar(), "edit me");
  ASSERT_TRUE(g->SetCellText(0, 0, "again", -1, 1, true));  // into the same edit
  cIJQWin* same = nullptr;
  g->GetCellWindow(0, 0, &same);
  EXPECT_EQ(same, window);
  g->GetCellText(0, 0, &text);
  EXPECT_STREQ(text.ToChar(), "again");
  EXPECT_EQ(window->GetParent(), static_cast<cIJQWin*>(g.get()));

  // Rows beyond the view make a vertical bar; a command from it scrolls.
  EXPECT_EQ(g->GetVScrollBar(), nullptr);
  for (sint32 r = 0; r < 40; ++r) g->SetCellText(1, r, "row", -1, 1, false);
  g->UpdateLayout();
  cIJQWinScrollbar* bar = g->GetVScrollBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetWindow()->GetID(), kGridScrollBarV);
  EXPECT_EQ(bar->GetWindow()->GetRight(), g->GetWidth());
  sint32 minimum = 0, maximum = 0;
  bar->GetRange(&minimum, &maximum);
  float32 columns = 0, rows = 0;
  g->GetVisibleCounts(&columns, &rows);
  EXPECT_EQ(maximum, 40 - sint32(rows));
  bar->SetValue(6);
  sint32 c = 0, r = 0;
  g->GetTopLeft(&c, &r);
  EXPECT_EQ(r, 6);
  // The edit of row 0 is out of view now.
  g->UpdateLayout();
  EXPECT_FALSE(window->IsVisible());
  g->RemoveStyle(kGridVScroll);
  EXPECT_EQ(g->GetVScrollBar(), nullptr);
}

TEST_F(Grid, ClicksDoubleClicksAndHeadings) {
  cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170});
  Fill(g, 5, 8);
  g->SetSelectionRule(kGridSelectCells, 100);
  struct Step {
    uint32 advance;
    sint32 x, y;
    std::vector<uint32> types;
  } steps[] = {
      {0, 30, 20, {kGridMsgClick, kGridMsgCurrentCell}},  // cell (0, 0)
      {300, 30, 20, {kGridMsgDoubleClick}},               // same place within 500 ms
      {200, 30, 20, {kGridMsgClick}},                     // the stopwatch was stopped
      {100, 70, 20, {kGridMsgClick, kGridMsgCurrentCell}},  // another cell, quickly: no double click
      {100, 30, 60, {kGridMsgClick, kGridMsgCurrentCell}},
  };
  for (const Step& s : steps) {
    notices.clear();
    gGridClock += s.advance;
    Click(s.x, s.y);
    Pump();
    EXPECT_EQ(Types(), s.types) << s.x << "," << s.y << " +" << s.advance;
  }
  EXPECT_EQ(Selection(g), (std::vector<cJQWinGridPos>{{0, 2}}));
  EXPECT_EQ(notices.back().column, 0);
  EXPECT_EQ(notices.back().row, 2);

  // Ctrl toggles, Shift spans a rectangle from the last entry.
  EXPECT_TRUE(g->OnMouseDownL(60, 50, kWinModCtrl));  // (1, 2)
  EXPECT_EQ(g->GetSelectionCount(), 2u);
  gGridClock += 1000;
  EXPECT_TRUE(g->OnMouseDownL(100, 70, kWinModShift));  // to (2, 3)
  EXPECT_EQ(Selection(g), (std::vector<cJQWinGridPos>{{0, 2}, {1, 2}, {1, 3}, {2, 2}, {2, 3}}));
  gGridClock += 1000;
  EXPECT_TRUE(g->OnMouseDownL(100, 70, kWinModShift | kWinModCtrl));  // changes nothing
  EXPECT_EQ(g->GetSelectionCount(), 5u);

  // Headings: a click on a column heading selects the column's used rows;
  // with only column headings shown the band is part 0.
  cJQRefPtr<cSoundGrid> h = Make({10, 10, 210, 170}, false);
  h->RemoveStyle(kGridHScroll | kGridVScroll);
  h->SetMargins(0, 0, 0, 0);
  h->SetHeadingSizes(20, 40);
  h->SetColumnsWidth(0, 64, 40);
  h->SetRowsHeight(0, 64, 20);
  h->SetSelectionRule(kGridSelectCells, 100);
  Fill(h, 3, 3);
  sint32 part = -1;
  cJQWinGridPos pos;
  EXPECT_TRUE(h->HitTest(100, 5, &part, &pos));
  EXPECT_EQ(part, kGridHitColumnHeading);
  EXPECT_EQ(pos, (cJQWinGridPos{1, 0}));
  EXPECT_TRUE(h->HitTest(5, 5, &part, &pos));
  EXPECT_EQ(part, kGridHitCorner);
  EXPECT_TRUE(h->HitTest(5, 50, &part, &pos));
  EXPECT_EQ(part, kGridHitRowHeading);
  EXPECT_EQ(pos, (cJQWinGridPos{0, 1}));
  EXPECT_TRUE(h->HitTest(500, 5, &part, &pos));
  EXPECT_EQ(part, kGridHitOutside);
  notices.clear();
  gGridClock += 1000;
  Click(10 + 100, 10 + 5);  // column heading of column 1
  Pump();
  EXPECT_EQ(Selection(h), (std::vector<cJQWinGridPos>{{1, 0}, {1, 1}, {1, 2}}));
  gGridClock += 1000;
  Click(10 + 5, 10 + 50);  // row heading of row 1
  Pump();
  EXPECT_EQ(Selection(h), (std::vector<cJQWinGridPos>{{0, 1}, {1, 1}, {2, 1}}));
  h->ShowHeadings(true, false);
  h->UpdateLayout();
  EXPECT_FALSE(h->HitTest(100, 5, &part, &pos));
  EXPECT_EQ(part, kGridHitNone);
  notices.clear();
  gGridClock += 1000;
  Click(10 + 100, 10 + 5);
  Pump();
  EXPECT_EQ(Selection(h), (std::vector<cJQWinGridPos>{{0, 1}, {1, 1}, {2, 1}}));
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices[0].type, kGridMsgClick);
  EXPECT_EQ(notices[0].part, kGridHitNone);
}

TEST_F(Grid, KeysMoveTheCurrentCell) {
  cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170});
  Fill(g, 4, 12);  // 12 rows of 20 in a view of 160
  g->SetSelectionRule(kGridSelectCells, 100);
  g->SetSound(2, 0x77);
  mgr->SetFocus(g);
  g->SelectCell(2, 1);
  // Shift+Right from (2, 1) adds (3, 1).
  cJQWinMessage shiftRight(kWinMsgKeyDown, VK_RIGHT, kWinModShift);
  EXPECT_TRUE(mgr->RouteKeyEvent(&shiftRight));
  EXPECT_EQ(Selection(g), (std::vector<cJQWinGridPos>{{2, 1}, {3, 1}}));
  // Right on the last used column keeps the cell and still reports it.
  notices.clear();
  Push(WM_KEYDOWN, VK_RIGHT, 1);
  Pump();
  EXPECT_EQ(Types(), (std::vector<uint32>{kGridMsgCurrentCell, kGridMsgKey}));
  EXPECT_EQ(notices[0].column, 3);
  EXPECT_EQ(Selection(g), (std::vector<cJQWinGridPos>{{3, 1}}));
  EXPECT_TRUE(g->sounds.empty());
  // With fdpastlastcol and a fixed column count the edge plays slot 2.
  g->AddStyle(kGridPastLastCol);
  g->SetFixedCounts(true, false);
  g->SetCounts(4, -1);
  notices.clear();
  Push(WM_KEYDOWN, VK_RIGHT, 1);
  Pump();
  EXPECT_EQ(g->sounds, (std::vector<uint32>{2}));
  EXPECT_EQ(Types(), (std::vector<uint32>{kGridMsgKey}));
  // Up at row 0 plays it too.
  g->SelectCell(0, 0);
  Push(WM_KEYDOWN, VK_UP, 1);
  Pump();
  EXPECT_EQ(g->sounds, (std::vector<uint32>{2, 2}));
  // Down past the view scrolls it.
  g->SelectCell(0, 7);
  Push(WM_KEYDOWN, VK_DOWN, 1);
  Pump();
  sint32 c = 0, r = 0;
  g->GetTopLeft(&c, &r);
  EXPECT_EQ(r, 1);
  // Escape goes to the owner as KeyDown before the key notice; End and Home.
  notices.clear();
  Push(WM_KEYDOWN, VK_ESCAPE, 1);
  Push(WM_KEYUP, VK_ESCAPE, 1);
  Pump();
  EXPECT_EQ(Types(), (std::vector<uint32>{kWinMsgKeyDown, kGridMsgKey, kWinMsgKeyUp}));
  Push(WM_KEYDOWN, VK_END, 1);
  Pump();
  g->GetTopLeft(&c, &r);
  EXPECT_EQ(r, 11);
  EXPECT_EQ(c, 3);
  const bool insert = g->HasStyle(kGridInsertMode);
  Push(WM_KEYDOWN, VK_HOME, 1);
  Push(WM_KEYDOWN, VK_INSERT, 1);
  Pump();
  g->GetTopLeft(&c, &r);
  EXPECT_EQ((cJQWinGridPos{c, r}), (cJQWinGridPos{0, 0}));
  EXPECT_NE(g->HasStyle(kGridInsertMode), insert);
  // A disabled grid takes keys and does nothing.
  g->SetFlag(winflag_enabled, false);
  notices.clear();
  EXPECT_TRUE(g->OnKeyDown(VK_DOWN, 0));
  EXPECT_TRUE(notices.empty());
}

TEST_F(Grid, WheelHoverAndDropDown) {
  cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170});
  Fill(g, 4, 30);
  struct Case {
    sint32 delta;
    sint32 top;
  } cases[] = {{-240, 2}, {-99, 2}, {120, 1}, {-1000, 11}, {-5000, 22}};
  for (const Case& c : cases) {
    g->OnMouseWheel(0, 0, 0, c.delta);
    sint32 col = 0, row = 0;
    g->GetTopLeft(&col, &row);
    EXPECT_EQ(row, c.top) << c.delta;
  }
  g->SetTopLeft(0, 0);
  g->UpdateLayout();
  Wheel(50, 50, -240);
  Pump();
  sint32 col = 0, row = 0;
  g->GetTopLeft(&col, &row);
  EXPECT_EQ(row, 2);
  g->SetTopLeft(0, 0);
  g->UpdateLayout();

  // Hover reports a new place once.
  notices.clear();
  Move(30, 20);
  Move(35, 25);
  Move(70, 20);
  Pump();
  EXPECT_EQ(Types(), (std::vector<uint32>{kGridMsgHover, kGridMsgHover}));

  // Drop-down: the grid holds the capture; hovering selects; a press outside
  // is reported; the release over a cell is the choice.
  g->EnableDropDown();
  EXPECT_EQ(mgr->GetCapture(), static_cast<cIJQWin*>(g.get()));
  notices.clear();
  Move(70, 40);  // (1, 1)
  Pump();
  EXPECT_EQ(Selection(g), (std::vector<cJQWinGridPos>{{1, 1}}));
  EXPECT_TRUE(notices.empty());
  Down(230, 190);
  Pump();
  EXPECT_EQ(Types(), (std::vector<uint32>{kGridMsgOutsideClick}));
  notices.clear();
  Down(110, 60);
  Up(110, 60);  // (2, 2)
  Pump();
  ASSERT_EQ(Types(), (std::vector<uint32>{kGridMsgClick}));
  EXPECT_EQ(notices[0].part, kGridHitCell);
  EXPECT_EQ(notices[0].column, 2);
  EXPECT_EQ(notices[0].row, 2);
  g->RemoveStyle(kGridDropDown);
  EXPECT_NE(mgr->GetCapture(), static_cast<cIJQWin*>(g.get()));
}

TEST_F(Grid, StableSortsByColumnAndRow) {
  cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170});
  g->SetSelectionRule(kGridSelectCells, 100);
  // Key cells in rows 3, 5 and 9; row 4 has only a cell of column 1.
  g->SetCellText(0, 3, "pear", -1, 1, false);
  g->SetCellText(0, 5, "Apple", -1, 1, false);
  g->SetCellText(0, 9, "apple", -1, 1, false);
  g->SetCellText(1, 3, "p", -1, 1, false);
  g->SetCellText(1, 4, "none", -1, 1, false);
  g->SetCellText(1, 9, "a2", -1, 1, false);
  g->SetSelected(1, 9, true);
  g->SetSelected(1, 4, true);
  ASSERT_TRUE(g->SortByColumn(0, false, true, nullptr));
  auto text = [&](sint32 c, sint32 r) {
    cJQString s;
    return g->GetCellText(c, r, &s) ? std::string(s.ToChar()) : std::string("-");
  };
  // Equal keys keep their order (Apple before apple).
  EXPECT_EQ(text(0, 0), "Apple");
  EXPECT_EQ(text(0, 1), "apple");
  EXPECT_EQ(text(0, 2), "pear");
  EXPECT_EQ(text(1, 1), "a2");
  EXPECT_EQ(text(1, 2), "p");
  EXPECT_EQ(text(1, 3), "none");  // rows without a key follow from row 3 on
  EXPECT_EQ(g->GetCellCount(), 6u);
  EXPECT_EQ(Selection(g), (std::vector<cJQWinGridPos>{{1, 1}, {1, 3}}));
  ASSERT_TRUE(g->SortByColumn(0, true, false, nullptr));  // the key column alone, descending
  EXPECT_EQ(text(0, 0), "pear");
  EXPECT_EQ(text(0, 1), "Apple");
  EXPECT_EQ(text(0, 2), "apple");
  EXPECT_EQ(text(1, 1), "a2");

  // By a row, with a comparison of our own (by length).
  cJQRefPtr<cSoundGrid> r = Make({10, 10, 210, 170});
  r->SetCellText(2, 0, "ccc", -1, 1, false);
  r->SetCellText(6, 0, "a", -1, 1, false);
  r->SetCellText(6, 1, "under a", -1, 1, false);
  auto byLength = [](const cJQWinGridCell* a, const cJQWinGridCell* b) -> sint32 {
    return sint32(static_cast<cJQString*>(a->content)->Length()) - sint32(static_cast<cJQString*>(b->content)->Length());
  };
  ASSERT_TRUE(r->SortByRow(0, false, true, byLength));
  cJQString s;
  ASSERT_TRUE(r->GetCellText(0, 0, &s));
  EXPECT_STREQ(s.ToChar(), "a");
  ASSERT_TRUE(r->GetCellText(0, 1, &s));
  EXPECT_STREQ(s.ToChar(), "under a");
  ASSERT_TRUE(r->GetCellText(1, 0, &s));
  EXPECT_STREQ(s.ToChar(), "ccc");
}

TEST_F(Grid, WholeRowSortKeepsRowsWithoutAKeyTogether) {
  // Key cells in rows 1 and 3; rows 0, 2 and 4 have none. Column 1 has a cell
  // in each of those rows, column 2 only in row 4.
  cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170});
  g->SetSelectionRule(kGridSelectCells, 100);
  g->SetCellText(0, 1, "b", -1, 1, false);
  g->SetCellText(0, 3, "a", -1, 1, false);
  for (sint32 row : {0, 1, 2, 3, 4}) g->SetCellText(1, row, ("r" + std::to_string(row)).c_str(), -1, 1, false);
  g->SetCellText(2, 4, "x4", -1, 1, false);
  g->SetSelected(2, 4, true);
  ASSERT_TRUE(g->SortByColumn(0, false, true, nullptr));
  auto text = [&](sint32 c, sint32 r) {
    cJQString s;
    return g->GetCellText(c, r, &s) ? std::string(s.ToChar()) : std::string("-");
  };
  // Sorted rows first, then the keyless rows 0, 2, 4 in their order, each whole.
  const std::vector<std::vector<std::string>> expected = {
      {"a", "r3", "-"}, {"b", "r1", "-"}, {"-", "r0", "-"}, {"-", "r2", "-"}, {"-", "r4", "x4"}};
  for (sint32 row = 0; row < 5; ++row)
    for (sint32 column = 0; column < 3; ++column)
      EXPECT_EQ(text(column, row), expected[size_t(row)][size_t(column)]) << column << ", " << row;
  EXPECT_EQ(g->GetCellCount(), 8u);
  // The selected cell's entry went where the cell went.
  EXPECT_EQ(Selection(g), (std::vector<cJQWinGridPos>{{2, 4}}));
}

// A long seeded run of the cell operations (set, clear, block clear, move and
// copy cells, delete lines in each mode, move and copy line blocks) against
// a plain map of texts; the used range and the layout follow.
TEST_F(Grid, RandomCellOperationsMatchAModel) {
  using tPos = std::pair<sint32, sint32>;  // column, row
  for (uint32 seed : {31u, 32u, 33u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(rng); };
    cJQRefPtr<cSoundGrid> g = Make({10, 10, 210, 170});
    std::map<tPos, std::string> model;
    sint32 made = 0;
    // The cells of one line (a column when `columns`), shifted by delta where the predicate holds.
    auto shift = [&](bool columns, std::function<bool(sint32)> which, sint32 delta) {
      std::map<tPos, std::string> out;
      for (const auto& [p, t] : model) {
        const sint32 line = columns ? p.first : p.second;
        if (!which(line)) {
          out[p] = t;
          continue;
        }
        const tPos q = columns ? tPos{line + delta, p.second} : tPos{p.first, line + delta};
        out[q] = t;
      }
      return out;
    };
    for (int step = 0; step < 1500; ++step) {
      const sint32 op = pick(0, 9);
      const std::string what = std::to_string(step) + " op " + std::to_string(op);
      switch (op) {
        case 0:
        case 1:
        case 2: {
          const sint32 c = pick(0, 9), r = pick(0, 9);
          const std::string text = "t" + std::to_string(made++);
          ASSERT_TRUE(g->SetCellText(c, r, text.c_str(), -1, 1, false)) << what;
          model[{c, r}] = text;
          break;
        }
        case 3: {
          const sint32 c = pick(0, 9), r = pick(0, 9);
          g->ClearCell(c, r);
          model.erase({c, r});
          break;
        }
        case 4: {
          const sint32 c = pick(0, 9), r = pick(0, 9), w = pick(0, 4), h = pick(0, 4);
          ASSERT_TRUE(g->ClearCells(c, r, w, h)) << what;
          for (auto it = model.begin(); it != model.end();)
            it = it->first.first >= c && it->first.first < c + w && it->first.second >= r && it->first.second < r + h
                     ? model.erase(it)
                     : std::next(it);
          break;
        }
        case 5: {
          const sint32 c0 = pick(0, 9), r0 = pick(0, 9), c1 = pick(0, 9), r1 = pick(0, 9);
          const bool keep = pick(0, 1) == 1;
          ASSERT_TRUE(g->MoveCell(c0, r0, c1, r1, keep)) << what;
          if (c0 == c1 && r0 == r1) break;
          auto it = model.find({c0, r0});
          if (it == model.end()) {
            model.erase({c1, r1});
          } else {
            const std::string text = it->second;
            if (!keep) model.erase(it);
            model[{c1, r1}] = text;
          }
          break;
        }
        case 6:
        case 7: {  // delete lines
          const bool columns = op == 6;
          const sint32 first = pick(0, 9), count = pick(0, 3);
          const uint32 modes[3] = {1, columns ? 2u : 3u, columns ? 4u : 5u};
          const uint32 mode = modes[pick(0, 2)];
          ASSERT_TRUE(columns ? g->DeleteColumns(first, count, mode) : g->DeleteRows(first, count, mode)) << what;
          if (count == 0) break;
          for (auto it = model.begin(); it != model.end();) {
            const sint32 line = columns ? it->first.first : it->first.second;
            it = line >= first && line < first + count ? model.erase(it) : std::next(it);
          }
          if (mode == modes[1])
            model = shift(columns, [&](sint32 l) { return l >= first + count; }, -count);
          else if (mode == modes[2])
            model = shift(columns, [&](sint32 l) { return l < first; }, count);
          break;
        }
        case 8:
        case 9: {  // move or copy a block of lines
          const bool columns = op == 8;
          const sint32 from = pick(0, 9), to = pick(0, 9), count = pick(0, 4);
          const bool move = pick(0, 1) == 1;
          ASSERT_TRUE(columns ? g->MoveColumns(from, to, count, move) : g->MoveRows(from, to, count, move)) << what;
          if (count == 0 || from == to) break;
          std::map<tPos, std::string> out = model;
          auto lineOf = [&](const tPos& p) { return columns ? p.first : p.second; };
          if (move)
            for (const auto& [p, t] : model)
              if (lineOf(p) >= from && lineOf(p) < from + count) out.erase(p);
          for (auto it = out.begin(); it != out.end();)
            it = lineOf(it->first) >= to && lineOf(it->first) < to + count ? out.erase(it) : std::next(it);
          for (const auto& [p, t] : model) {
            const sint32 l = lineOf(p);
            if (l < from || l >= from + count) continue;
            const sint32 d = l - from + to;
            out[columns ? tPos{d, p.second} : tPos{p.first, d}] = t;
          }
          model = out;
          break;
        }
      }
      ASSERT_FALSE(HasFatalFailure());
      // Every cell of the model, and no other, within and around the area used.
      for (sint32 r = 0; r < 16; ++r)
        for (sint32 c = 0; c < 16; ++c) {
          cJQString s;
          auto it = model.find({c, r});
          const bool got = g->GetCellText(c, r, &s);
          ASSERT_EQ(got, it != model.end()) << what << " cell " << c << "," << r;
          if (got) {
            ASSERT_EQ(std::string(s.ToChar()), it->second) << what << " cell " << c << "," << r;
          }
        }
      cJQRect used;
      const bool any = g->GetUsedRange(&used);
      ASSERT_EQ(any, !model.empty()) << what;
      if (any) {
        sint32 c0 = INT_MAX, r0 = INT_MAX, c1 = INT_MIN, r1 = INT_MIN;
        for (const auto& [p, t] : model) {
          c0 = std::min(c0, p.first);
          c1 = std::max(c1, p.first);
          r0 = std::min(r0, p.second);
          r1 = std::max(r1, p.second);
        }
        ASSERT_EQ(used, (cJQRect{c0, r0, c1, r1})) << what;
      }
      if (step % 50 == 0) {
        g->UpdateLayout();
        Frame();
      }
    }
    owner->RemoveChild(g);
  }
}
