// The grid drawn through the headless device and read back: grid lines and
// their stop rule, headings, selected cells with and without the text-only
// highlight, text alignment, image cells, overlapping text, the scroll-bar
// corner and a draw hook that skips items.
#include <gtest/gtest.h>

#include <climits>

#include "ui/controls/JQWinScrollbar.h"
#include "ui/tests/support/UIGridFixture.h"

using namespace nUITest;

namespace {

class GridDraw : public cGridFixture {
 protected:
  // A plain grid at (10, 10) on a black frame: columns of 40, rows of 20, the
  // window's fill green, cells white with black text, no grid lines or outline.
  cJQRefPtr<cSoundGrid> Plain(cJQRect area = {10, 10, 210, 170}) {
    cJQRefPtr<cSoundGrid> g = Make(area);
    g->SetFillColorNative(g->MapRGB(0, 200, 0));
    g->RemoveStyle(kGridColLines | kGridRowLines | kGridOutline);
    g->SetGridLineColorsNative(g->MapRGB(255, 0, 0), g->MapRGB(0, 0, 255));
    return g;
  }
  uint32 Px(sint32 x, sint32 y) const { return At(x, y) & 0xFFFFFF; }
  // The ink box of pixels that are neither of two colours.
  cJQRect Ink(const cJQRect& in, uint32 a, uint32 b) const {
    cJQRect box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (sint32 y = in.top; y < in.bottom; ++y)
      for (sint32 x = in.left; x < in.right; ++x)
        if (Px(x, y) != a && Px(x, y) != b)
          box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                 std::max(box.bottom, y + 1)};
    return box;
  }
  static bool Empty(const cJQRect& box) { return box.left > box.right; }
};

constexpr uint32 kGDGreen = 0x00C800, kGDWhite = 0xFFFFFF, kGDRed = 0xFF0000, kGDBlue = 0x0000FF, kGDBlack = 0;

// Refuses the cells of one column, or every line.
class cGridSkipHook : public cIJQWinMsgHandler {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++count; }
  uint32 Release() override { return --count; }
  bool ProcessMessage(cJQWinMessage* m) override {
    const auto* item = reinterpret_cast<const cJQWinGridCellDraw*>(m->p2);
    types.push_back(m->type);
    if (m->type == kGridHookCell) return item->column != skipColumn;
    return !refuseLines;
  }
  uint32 count = 1;
  sint32 skipColumn = -1;
  bool refuseLines = false;
  std::vector<uint32> types;
};

}  // namespace

TEST_F(GridDraw, GridLinesStopUnderTheLastRowAndColumn) {
  cJQRefPtr<cSoundGrid> g = Plain();
  g->AddStyle(kGridColLines | kGridRowLines);
  for (sint32 r = 0; r < 2; ++r)
    for (sint32 c = 0; c < 3; ++c) g->SetCellData(c, r, 1);
  Frame();
  // Columns end at x 50, 90, 130 (screen), rows at y 30, 50.
  EXPECT_EQ(Px(50, 12), kGDRed);
  EXPECT_EQ(Px(90, 45), kGDRed);
  EXPECT_EQ(Px(50, 49), kGDRed);
  EXPECT_EQ(Px(50, 50), kGDGreen);  // not under the last row
  EXPECT_EQ(Px(129, 20), kGDWhite);  // no line after the last column
  EXPECT_EQ(Px(130, 20), kGDGreen);
  EXPECT_EQ(Px(20, 30), kGDBlue);
  EXPECT_EQ(Px(129, 30), kGDBlue);
  EXPECT_EQ(Px(130, 30), kGDGreen);
  EXPECT_EQ(Px(20, 50), kGDGreen);  // nor under the last row
  EXPECT_EQ(Px(51, 20), kGDWhite);   // cells start after the line
  EXPECT_EQ(Px(10, 20), kGDGreen);   // ... on both sides
  EXPECT_EQ(Px(11, 20), kGDWhite);
  // With fdpastlastrow the vertical lines run to the bottom of the cell area.
  g->AddStyle(kGridPastLastRow);
  Frame();
  EXPECT_EQ(Px(50, 168), kGDRed);
  EXPECT_EQ(Px(50, 170), kGDBlack);
  // A hook that refuses lines: none at all (the cells still leave their room).
  cGridSkipHook hook;
  hook.refuseLines = true;
  g->SetDrawHook(&hook);
  Frame();
  EXPECT_EQ(Px(50, 12), kGDGreen);
  EXPECT_EQ(Px(20, 30), kGDGreen);
  g->SetDrawHook(nullptr);
  EXPECT_EQ(hook.count, 1u);
}

TEST_F(GridDraw, HeadingsShowTextsOrNumbers) {
  cJQRefPtr<cSoundGrid> g = Plain();
  g->ShowHeadings(true, true);
  g->SetHeadingSizes(20, 60);
  g->SetCellData(3, 3, 1);
  g->UpdateLayout();
  const cJQRect column1{10 + 60 + 40, 10, 10 + 60 + 80, 30};  // heading of column 1
  const cJQRect row2{10, 10 + 20 + 40, 10 + 60, 10 + 20 + 60};
  Frame();
  EXPECT_TRUE(Empty(Ink(column1, kGDWhite, kGDGreen)));
  EXPECT_TRUE(Empty(Ink(row2, kGDWhite, kGDGreen)));
  EXPECT_EQ(Px(column1.left + 2, 12), kGDWhite);  // the heading's background
  g->AddStyle(kGridNumberedHeadings);
  Frame();
  const cJQRect numbered = Ink(column1, kGDWhite, kGDGreen);
  ASSERT_FALSE(Empty(numbered));
  EXPECT_FALSE(Empty(Ink(row2, kGDWhite, kGDGreen)));
  // A heading text of its own wins, and is shorter than "Column #1".
  g->SetColumnHeadingText(1, "C");
  Frame();
  const cJQRect own = Ink(column1, kGDWhite, kGDGreen);
  ASSERT_FALSE(Empty(own));
  EXPECT_LT(own.right - own.left, numbered.right - numbered.left);
}

TEST_F(GridDraw, SelectedCellsWithAndWithoutTextHighlight) {
  struct Case {
    uint32 bits;
    uint32 farRight;  // a pixel of the selected cell away from its text
  } cases[] = {{0, kGDBlack}, {kGridHighlightData, kGDBlack}, {kGridCellOverlap, kGDBlack},
               {kGridHighlightData | kGridCellOverlap, kGDGreen}};
  for (const Case& c : cases) {
    cJQRefPtr<cSoundGrid> g = Plain();
    g->SetColumnsWidth(0, 2, 120);
    g->SetCellText(0, 0, "ab", -1, 1, false);
    g->SetCellText(1, 0, "", -1, 1, false);
    g->AddStyle(c.bits);
    g->SelectCell(0, 0);
    Frame();
    EXPECT_EQ(Px(10 + 110, 10 + 10), c.farRight) << std::hex << c.bits;
    EXPECT_EQ(Px(10 + 2, 10 + 3), kGDBlack) << std::hex << c.bits;  // under the start of the text
    // The text is drawn in the selected text colour (white) over black.
    const cJQRect ink = Ink({10, 10, 130, 30}, kGDBlack, kGDGreen);
    EXPECT_FALSE(Empty(ink)) << std::hex << c.bits;
    owner->DestroyChild(g);
  }
}

TEST_F(GridDraw, TextAlignmentCodes) {
  struct Case {
    uint8 horizontal, vertical;
    int h, v;  // -1 start, 0 centre, 1 end
  } cases[] = {{2, 5, -1, -1}, {3, 6, 0, 0}, {4, 7, 1, 1}, {0, 0, -1, -1}, {9, 9, -1, -1}};
  cJQRefPtr<cSoundGrid> g = Plain();
  g->SetColumnsWidth(0, 1, 160);
  g->SetRowsHeight(0, 1, 60);
  const cJQRect cell{10, 10, 170, 70};
  for (const Case& c : cases) {
    g->SetCellText(0, 0, "W", -1, 1, false);
    cJQWinGridStyle s;
    s.horizontal = c.horizontal;
    s.vertical = c.vertical;
    g->SetStyleRecord(0, 0, s);
    Frame();
    const cJQRect ink = Ink(cell, kGDWhite, kGDWhite);
    ASSERT_FALSE(Empty(ink)) << int(c.horizontal);
    const sint32 cx = (ink.left + ink.right) / 2, cy = (ink.top + ink.bottom) / 2;
    if (c.h < 0) {
      EXPECT_LT(ink.left - cell.left, 8) << int(c.horizontal);
    }
    if (c.h == 0) {
      EXPECT_NEAR(cx, (cell.left + cell.right) / 2, 3) << int(c.horizontal);
    }
    if (c.h > 0) {
      EXPECT_LT(cell.right - ink.right, 8) << int(c.horizontal);
    }
    if (c.v < 0) {
      EXPECT_LT(ink.top - cell.top, 10) << int(c.vertical);
    }
    if (c.v == 0) {
      EXPECT_NEAR(cy, (cell.top + cell.bottom) / 2, 5) << int(c.vertical);
    }
    if (c.v > 0) {
      EXPECT_LT(cell.bottom - ink.bottom, 10) << int(c.vertical);
    }
  }
}

TEST_F(GridDraw, ImageCellsAndOverlappingText) {
  cJQRefPtr<cSoundGrid> g = Plain();
  g->SetColumnsWidth(0, 4, 40);
  const uint32 red[1] = {kGDRed};
  cJQRefPtr<cIJQDrawSurface> image = Strip(1, 10, 6, red);
  ASSERT_TRUE(g->SetCellImage(1, 0, image, 1));
  cIJQDrawSurface* back = nullptr;
  ASSERT_TRUE(g->GetCellImage(1, 0, &back));
  EXPECT_EQ(back, image.get());
  g->SetCellAlignment(1, 0, 3, 7);  // centred, at the bottom
  Frame();
  // Cell (1, 0) is x 50..90, y 10..30; the text rectangle is inset by 1.
  const cJQRect box = Ink({50, 10, 90, 30}, kGDWhite, kGDWhite);
  EXPECT_EQ(box, (cJQRect{65, 23, 75, 29}));
  g->SetCellAlignment(1, 0, 4, 5);  // right, top
  Frame();
  EXPECT_EQ(Ink({50, 10, 90, 30}, kGDWhite, kGDWhite), (cJQRect{79, 11, 89, 17}));

  // A long text in cell (2, 0): cut at the cell, or run on with fcelloverlap.
  g->SetCellText(2, 0, "overlapping text", -1, 1, false);
  Frame();
  EXPECT_LE(Ink({90, 10, 210, 30}, kGDWhite, kGDGreen).right, 130);
  g->AddStyle(kGridCellOverlap | kGridPastLastCol);
  Frame();
  EXPECT_GT(Ink({90, 10, 210, 30}, kGDWhite, kGDGreen).right, 140);
}

TEST_F(GridDraw, ScrollBarCornerAndOutlines) {
  cJQRefPtr<cSoundGrid> g = Plain();
  g->AddStyle(kGridHScroll | kGridVScroll);
  for (sint32 i = 0; i < 20; ++i) {
    g->SetCellData(i, 0, 1);
    g->SetCellData(0, i, 1);
  }
  g->UpdateLayout();
  ASSERT_NE(g->GetVScrollBar(), nullptr);
  ASSERT_NE(g->GetHScrollBar(), nullptr);
  EXPECT_EQ(g->GetVScrollBar()->GetWindow()->GetWidth(), 16);  // no thumb image: the standard thickness
  EXPECT_EQ(g->GetHScrollBar()->GetWindow()->GetHeight(), 16);
  // (The screen keeps what was drawn: the plain corner is looked at first.)
  g->RemoveStyle(kGridOpaque);
  Frame();
  EXPECT_EQ(Px(208, 168), kGDBlack);
  g->AddStyle(kGridOpaque);
  Frame();
  EXPECT_EQ(Px(208, 168), kGDGreen);  // the corner between the bars
  // Outlines: the whole window and the cell area, in the outline colour.
  g->AddStyle(kGridOpaque | kGridCellOutline);
  g->SetOutline(true, 0xFF00FF);
  Frame();
  EXPECT_EQ(Px(10, 100), 0xFF00FFu);
  EXPECT_EQ(Px(100, 10), 0xFF00FFu);
  EXPECT_NE(Px(100, 169), 0xFF00FFu);  // the horizontal bar covers the bottom edge
  EXPECT_EQ(Px(209, 169), 0xFF00FFu);
  cJQRect area;
  g->GetCellArea(&area);
  EXPECT_EQ(Px(10 + area.right - 1, 10 + 5), 0xFF00FFu);  // the cell area's right edge
}

TEST_F(GridDraw, HookSkipsCells) {
  cJQRefPtr<cSoundGrid> g = Plain();
  for (sint32 c = 0; c < 3; ++c) g->SetCellText(c, 0, "", -1, 1, false);
  cGridSkipHook hook;
  hook.skipColumn = 1;
  g->SetDrawHook(&hook);
  EXPECT_EQ(hook.count, 2u);
  Frame();
  EXPECT_EQ(Px(30, 20), kGDWhite);
  EXPECT_EQ(Px(70, 20), kGDGreen);  // unpainted, background and all
  EXPECT_EQ(Px(110, 20), kGDWhite);
  EXPECT_EQ(std::count(hook.types.begin(), hook.types.end(), kGridHookCell), 3);
  // With fcelloverlap the first pass painted its background already.
  g->AddStyle(kGridCellOverlap);
  Frame();
  EXPECT_EQ(Px(70, 20), kGDWhite);
  // A hook that refuses everything leaves only the background.
  hook.skipColumn = -1;
  hook.refuseLines = true;
  g->RemoveStyle(kGridCellOverlap);
  g->AddStyle(kGridColLines);
  g->SetDrawHook(nullptr);
  owner->DestroyChild(g);
  EXPECT_EQ(hook.count, 1u);
}

// A selected cell whose highlight covers the text only: the band lies under
// the text wherever the alignment puts it, and leaves the rest of the row.
TEST_F(GridDraw, TextOnlyHighlightLiesUnderAlignedText) {
  for (uint8 horizontal : {uint8(2), uint8(3), uint8(4)}) {
    cJQRefPtr<cSoundGrid> g = Plain();
    g->SetColumnsWidth(0, 1, 120);
    g->SetCellText(0, 0, "ab", -1, 1, false);
    cJQWinGridStyle s;
    s.horizontal = horizontal;
    g->SetStyleRecord(0, 0, s);
    g->AddStyle(kGridHighlightData | kGridCellOverlap);
    g->SelectCell(0, 0);
    Frame();
    // Overlapping text runs on to the right end of the row: the whole row.
    const cJQRect cell{10, 10, 210, 30};
    // The text (neither the band's black nor the window's green) and the band.
    const cJQRect text = Ink(cell, kGDBlack, kGDGreen);
    ASSERT_FALSE(Empty(text)) << int(horizontal);
    cJQRect band{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (sint32 y = cell.top; y < cell.bottom; ++y)
      for (sint32 x = cell.left; x < cell.right; ++x)
        if (Px(x, y) == kGDBlack)
          band = {std::min(band.left, x), std::min(band.top, y), std::max(band.right, x + 1),
                  std::max(band.bottom, y + 1)};
    ASSERT_FALSE(Empty(band)) << int(horizontal);
    EXPECT_LE(band.left, text.left) << int(horizontal);
    EXPECT_GE(band.right, text.right) << int(horizontal);
    EXPECT_LT(band.Width(), 40) << int(horizontal);  // the text's width, not the cell's
    owner->DestroyChild(g);
  }
}
