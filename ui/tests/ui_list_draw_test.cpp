// The list controls drawn through the headless device and read back: list
// rows with the selection bar and its opacity, colour prefixes, disabled
// colours, sunken and outline frames; the combo box's button frames (image
// strip, pressed while the list is down, plain bevel); a pie menu's labels
// in their normal, hot and pressed colours.
#include <gtest/gtest.h>

#include "ui/controls/JQWinComboBox.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinPieMenu.h"
#include "ui/tests/support/UIListFixture.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

class ListDraw : public cListFixture {
 protected:
  // Pixels of exactly the colour in the rectangle of the last frame.
  size_t CountColour(uint32 rgb, const cJQRect& in) const {
    size_t n = 0;
    for (sint32 y = in.top; y < in.bottom; ++y)
      for (sint32 x = in.left; x < in.right; ++x) n += (At(x, y) & 0xFFFFFF) == rgb;
    return n;
  }
  cJQRefPtr<cJQWinListBox> Drawn(std::initializer_list<const char*> rows) {
    cJQRefPtr<cJQWinListBox> list(new cJQWinListBox(false));
    list->SetOwner(owner);
    list->SetArea(10, 10, 130, 110);
    list->SetFillColor(255, 255, 255);
    for (const char* t : rows) list->InsertItem(cJQString(t), -2, 0);
    list->SetColor(kListBoxColorText, 0xFF000000);
    list->SetColor(kListBoxColorDisabled, 0xFF00C000);
    list->SetColor(kListBoxColorSelectedText, 0xFFFFFF00);
    list->SetColor(kListBoxColorSelection, 0xFF0000FF);
    list->SetColor(kListBoxColorFrame, 0xFF800000);
    list->SetColor(kListBoxColorFrame2, 0xFF008000);
    EXPECT_TRUE(owner->AddChild(list));
    return list;
  }
  // Row r's band inside the list (without the frame columns).
  cJQRect Row(cJQWinListBox* list, sint32 r) const {
    const sint32 top = 10 + 1 + r * list->GetRowHeight();
    return {12, top, 128, top + list->GetRowHeight()};
  }
};

constexpr uint32 kWhite = 0xFFFFFF, kBlack = 0x000000, kYellow = 0xFFFF00, kBlue = 0x0000FF, kRed = 0xFF0000,
                 kGreen = 0x00C000;

}  // namespace

TEST_F(ListDraw, RowsSelectionBarOpacityAndColourPrefixes) {
  cJQRefPtr<cJQWinListBox> list = Drawn({"hello", "world", "#ff0000red", "##1", "#12", "#zz0000bad"});
  list->SetSunken(false);  // no frame
  list->SetSelection(1, false);
  Frame();
  const sint32 rh = list->GetRowHeight();
  // The bar: from one pixel inside the left edge, the whole row height.
  EXPECT_EQ(At(11, 11 + rh + rh / 2) & 0xFFFFFF, kBlue);
  EXPECT_EQ(At(10, 11 + rh + rh / 2) & 0xFFFFFF, kWhite);
  EXPECT_EQ(At(11, 11 + rh / 2) & 0xFFFFFF, kWhite);
  EXPECT_GT(CountColour(kBlack, Row(list, 0)), 10u);
  EXPECT_GT(CountColour(kYellow, Row(list, 1)), 10u);
  EXPECT_EQ(CountColour(kBlack, Row(list, 1)), 0u);
  // "#ff0000red" in red, the prefix hidden: the ink starts at the gutter.
  EXPECT_GT(CountColour(kRed, Row(list, 2)), 5u);
  EXPECT_EQ(CountColour(kBlack, Row(list, 2)), 0u);
  const cJQRect ink = InkBox(kWhite, Row(list, 2));
  EXPECT_LE(ink.left, 10 + 3 + 2);
  // "##1" shows "#1"; "#12" nothing; a prefix that is not hexadecimal is
  // hidden and the row keeps its own colour.
  EXPECT_GT(CountColour(kBlack, Row(list, 3)), 5u);
  EXPECT_EQ(CountColour(kBlack, Row(list, 4)), 0u);
  EXPECT_EQ(InkBox(kWhite, Row(list, 4)).left, INT_MAX);
  EXPECT_GT(CountColour(kBlack, Row(list, 5)), 5u);
  const sint32 badWidth = InkBox(kWhite, Row(list, 5)).Width();
  EXPECT_LT(badWidth, nJQWinText::Width(font, "#zz0000bad"));

  // Half opacity: no bar, the selected text keeps its colour.
  list->SetHighlightOpacity(0.5f);
  Frame();
  EXPECT_EQ(At(11, 11 + rh + rh / 2) & 0xFFFFFF, kWhite);
  EXPECT_EQ(CountColour(kBlue, Row(list, 1)), 0u);
  EXPECT_GT(CountColour(kYellow, Row(list, 1)), 10u);
  // Highlighting off: the selected row is drawn like the others.
  list->SetHighlightOpacity(1.0f);
  list->SetHighlightSelection(false);
  Frame();
  EXPECT_EQ(CountColour(kBlue, Row(list, 1)), 0u);
  EXPECT_GT(CountColour(kBlack, Row(list, 1)), 10u);
}

TEST_F(ListDraw, DisabledColoursAndFrames) {
  cJQRefPtr<cJQWinListBox> list = Drawn({"hello", "#ff0000red"});
  list->SetFlag(winflag_enabled, false);
  Frame();
  EXPECT_GT(CountColour(kGreen, Row(list, 0)), 10u);
  EXPECT_GT(CountColour(kGreen, Row(list, 1)), 5u);
  EXPECT_EQ(CountColour(kRed, Row(list, 1)), 0u);
  EXPECT_EQ(CountColour(kBlack, Row(list, 0)), 0u);
  // Sunken (the default): colour 4 on the top and left, 5 on the bottom and right.
  EXPECT_EQ(At(10, 60) & 0xFFFFFF, 0x800000u);
  EXPECT_EQ(At(60, 10) & 0xFFFFFF, 0x800000u);
  EXPECT_EQ(At(129, 60) & 0xFFFFFF, 0x008000u);
  EXPECT_EQ(At(60, 109) & 0xFFFFFF, 0x008000u);
  list->SetOutline(true);
  Frame();
  for (auto [x, y] : {std::pair{10, 60}, {60, 10}, {129, 60}, {60, 109}})
    EXPECT_EQ(At(x, y) & 0xFFFFFF, 0x800000u) << x << "," << y;
  EXPECT_EQ(At(11, 60) & 0xFFFFFF, kWhite);
}

TEST_F(ListDraw, ComboButtonFramesAndPlainBevel) {
  const uint32 colours[4] = {0x101010, 0x20A020, 0x3030C0, 0x404040};
  cJQRefPtr<cJQWinCombo> combo(new cJQWinCombo(true));
  combo->SetOwner(owner);
  combo->SetArrowImage(Strip(4, 12, 10, colours), nullptr);
  combo->SetArea(20, 20, 120, 40);
  combo->InsertItem(cJQString("one"), -2, 0);
  ASSERT_TRUE(main->AddChild(combo));
  const sint32 bx = 20 + 94, by = 20 + 10;  // the button's middle
  Frame();
  EXPECT_EQ(At(bx, by) & 0xFFFFFF, colours[1]);
  combo->SetFlag(winflag_enabled, false);
  Frame();
  EXPECT_EQ(At(bx, by) & 0xFFFFFF, colours[0]);
  combo->SetFlag(winflag_enabled, true);
  // While the list is down: the pressed frame, and the list below the combo.
  constexpr uint32 kLook = 0x7F000010;
  uint32 pressed = 0, listFill = 0;
  owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
    if (m->type != kLook) return;
    Frame();
    pressed = At(bx, by) & 0xFFFFFF;
    listFill = At(60, 40 + 5) & 0xFFFFFF;
    Push(WM_KEYDOWN, VK_ESCAPE, 0);
  };
  mgr->PostMessage(owner, kLook, 0, 0, 0);
  EXPECT_TRUE(combo->DropDown());
  EXPECT_EQ(pressed, colours[2]);
  EXPECT_EQ(listFill, 0xFFFFFFu);  // the combo's fill colour
  Frame();
  EXPECT_EQ(At(bx, by) & 0xFFFFFF, colours[1]);
  // Without an image: a bevelled box in colour 5.
  cJQRefPtr<cJQWinCombo> plain(new cJQWinCombo(true));
  plain->SetOwner(owner);
  plain->SetArea(20, 60, 120, 80);
  plain->SetColor(5, 0xFF00A0A0);
  ASSERT_TRUE(main->AddChild(plain));
  Frame();
  EXPECT_EQ(At(20 + 92, 70) & 0xFFFFFF, 0x00A0A0u);
}

TEST_F(ListDraw, PieMenuLabelsInNormalHotAndPressedColours) {
  cJQRefPtr<cJQWinPieMenu> menu(new cJQWinPieMenu());
  menu->SetOwner(owner);
  menu->SetCaption(cJQString("Go"));
  for (const char* t : {"North", "East", "South"}) menu->AddItem(cJQString(t), nullptr);
  ASSERT_TRUE(main->AddChild(menu));
  menu->Open(120, 100, false, 1);
  menu->SetHotItem(0, false);
  Frame();
  const auto label = [&](sint32 i) {
    const sJQWinPieItem* item = menu->GetItemRecord(i);
    const sint32 x = menu->GetMenuLeft() + item->x, y = menu->GetMenuTop() + item->y;
    return cJQRect{x, y, x + item->width, y + item->height};
  };
  const uint32 kFill = 0x767676, kNormal = 0xB9B9D0, kHot = 0x00FFFF, kPressed = 0xFFFFFF;
  const cJQRect north = label(0), east = label(1);
  EXPECT_EQ(At(north.left + 3, north.top + 1) & 0xFFFFFF, kFill);  // the rounded frame
  EXPECT_EQ(At(north.left, north.top) & 0xFFFFFF, 0u);             // its cut corner
  EXPECT_GT(CountColour(kHot, north), 5u);
  EXPECT_EQ(CountColour(kNormal, north), 0u);
  EXPECT_GT(CountColour(kNormal, east), 5u);
  const cJQRect caption = menu->GetCaptionRect();
  const cJQRect onScreen{menu->GetMenuLeft() + caption.left, menu->GetMenuTop() + caption.top,
                         menu->GetMenuLeft() + caption.right, menu->GetMenuTop() + caption.bottom};
  EXPECT_GT(CountColour(kPressed, onScreen), 5u);
  menu->Close();
  // Opened with the button held: the hot item in the pressed colour.
  menu->Open(120, 100, true, 1);
  menu->SetHotItem(1, false);
  Frame();
  EXPECT_GT(CountColour(kPressed, label(1)), 5u);
  EXPECT_EQ(CountColour(kHot, label(1)), 0u);
  EXPECT_GT(CountColour(kNormal, label(0)), 5u);
  menu->Close();
  Frame();
  EXPECT_EQ(CountColour(kFill, label(0)), 0u);  // a closed menu is not drawn
}

// The bar follows the selection relative to the top index: drawn in the row
// the selection occupies on screen, absent when the selection is scrolled out
// of view or cleared, never below the last whole row, and never over the
// scroll bar.
TEST_F(ListDraw, SelectionBarSitsAtTheSelectedRowBelowTheTopIndex) {
  cJQRefPtr<cJQWinListBox> list = Drawn({"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11",
                                         "r12", "r13", "r14", "r15", "r16", "r17", "r18", "r19"});
  list->SetSunken(false);
  const sint32 rh = list->GetRowHeight();
  ASSERT_GT(rh, 0);
  const sint32 visible = (100 - 2) / rh;  // the default gutter of one pixel
  ASSERT_GE(visible, 3);
  ASSERT_LT(visible, 20);
  struct Case {
    sint32 top, selection, shownAt;  // shownAt: the screen row of the bar, -1 for none
  };
  const Case cases[] = {
      {0, 0, 0}, {0, visible - 1, visible - 1}, {5, 7, 2}, {5, 4, -1}, {5, 5 + visible, -1},
      {20 - visible, 19, visible - 1}, {40, 19, visible - 1},  // a top past the end is pulled back
      {3, -1, -1},
  };
  for (const Case& c : cases) {
    list->SetSelection(c.selection, false);
    list->SetTopIndex(c.top);
    Frame();
    SCOPED_TRACE(testing::Message() << "top " << c.top << " selection " << c.selection);
    for (sint32 r = 0; r < visible; ++r)
      EXPECT_EQ(CountColour(kBlue, Row(list, r)) > 0, r == c.shownAt) << "screen row " << r;
    // Nothing of the bar below the whole rows nor outside the box.
    EXPECT_EQ(CountColour(kBlue, {10, 11 + visible * rh, 130, 115}), 0u);
    EXPECT_EQ(CountColour(kBlue, {0, 0, 240, 10}), 0u);
    if (c.shownAt >= 0) {
      // The text of the selected row is drawn in the selected colour.
      EXPECT_GT(CountColour(kYellow, Row(list, c.shownAt)), 5u);
    }
  }
}
