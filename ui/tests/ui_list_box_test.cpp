// The list box: selection clamping and notification, removal and insertion
// around the selection, paging, sorting once, the scroll-bar child, row
// heights without a font, the colour prefix, the style preset, and input
// through synthetic events (clicks, double click, keys) on a normal list and
// on a drop-mode list run modally (click on a row, outside, Enter, Escape).
#include <gtest/gtest.h>

#include <functional>

#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinScrollbar.h"
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/tests/support/UIListFixture.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

class ListBox : public cListFixture {};

}  // namespace

TEST_F(ListBox, SelectionClampsAndNotifiesEvenWithoutAChange) {
  cJQRefPtr<cJQWinListBox> list = List(3);
  struct sCase {
    sint32 index, selected;
  } cases[] = {{1, 1}, {5, 2}, {-7, 0}, {-1, -1}, {2, 2}, {2, 2}};
  for (const sCase& c : cases) {
    owner->got.clear();
    EXPECT_TRUE(list->SetSelection(c.index, true));
    EXPECT_EQ(list->GetSelection(), c.selected) << c.index;
    EXPECT_EQ(Notes(kListBoxNotifySelChanged), std::vector<sint64>{c.selected}) << c.index;
  }
  // Without notify nothing goes out; data of the selection.
  owner->got.clear();
  list->SetSelection(1, false);
  EXPECT_TRUE(owner->got.empty());
  EXPECT_EQ(list->GetSelectedData(), 1u);
  EXPECT_TRUE(list->SelectItemByData(2, true));
  EXPECT_EQ(list->GetSelection(), 2);
  EXPECT_FALSE(list->SelectItemByData(9, true));
  // An empty list: any index but -1 comes out as -1.
  cJQRefPtr<cJQWinListBox> empty = List(0);
  empty->SetSelection(4, false);
  EXPECT_EQ(empty->GetSelection(), -1);
  EXPECT_EQ(empty->GetSelectedData(), 0u);
  // Posted instead of sent.
  owner->got.clear();
  list->SetPostNotifications(true);
  list->SetSelection(0, true);
  EXPECT_TRUE(Notes(kListBoxNotifySelChanged).empty());
  Deliver();
  EXPECT_EQ(Notes(kListBoxNotifySelChanged), std::vector<sint64>{0});
}

TEST_F(ListBox, RemovalAndInsertionAroundTheSelection) {
  struct sRemove {
    sint32 selected, first, count;
    bool result;
    sint32 after;
    size_t left;
  } removals[] = {
      {1, 1, 1, true, 1, 4},    // the row that took its place
      {4, 4, 1, true, 3, 4},    // the new last row
      {4, 1, 2, true, 2, 3},    // after the range: back by the count
      {0, 2, 2, true, 0, 3},    // before the range: unchanged
      {2, 1, 9, true, 0, 1},    // count cut to the rows that exist; the last row
      {-1, 0, 2, true, -1, 3},  // no selection stays none
      {2, 0, 0, true, 2, 5},    // count 0
      {2, 5, 1, false, 2, 5},   // past the end
      {2, -1, 1, false, 2, 5},  // negative first
  };
  for (const sRemove& c : removals) {
    cJQRefPtr<cJQWinListBox> list = List(5);
    list->SetSelection(c.selected, false);
    EXPECT_EQ(list->RemoveItems(c.first, c.count), c.result) << c.first << "," << c.count;
    EXPECT_EQ(list->GetSelection(), c.after) << c.first << "," << c.count;
    EXPECT_EQ(size_t(list->GetItemCount()), c.left);
    owner->RemoveChild(list);
  }
  cJQRefPtr<cJQWinListBox> list = List(3);
  list->SetSelection(0, false);
  owner->got.clear();
  EXPECT_TRUE(list->InsertItem(cJQString("first"), 0, 7));
  EXPECT_EQ(list->GetSelection(), 1);
  EXPECT_EQ(Notes(kListBoxNotifySelChanged), std::vector<sint64>{1});
  EXPECT_TRUE(list->InsertItem(cJQString("last"), 99, 8));
  EXPECT_TRUE(list->InsertItem(cJQString("neg"), -5, 9));
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"neg", "first", "row 0", "row 1", "row 2", "last"}));
  EXPECT_EQ(list->GetSelection(), 2);
  EXPECT_TRUE(list->RemoveItemByText(cJQString("first")));
  EXPECT_FALSE(list->RemoveItemByText(cJQString("First")));
  EXPECT_TRUE(list->SetItem(cJQString("end"), -2, 3));
  EXPECT_TRUE(list->SetItemText(cJQString("top"), -4));
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"top", "row 0", "row 1", "row 2", "end"}));
  sint32 found = -1;
  cJQString wanted("row 2");
  cJQWinListTextMatcher matcher(wanted);
  EXPECT_TRUE(list->FindItem(&found, &matcher));
  EXPECT_EQ(found, 3);
  EXPECT_TRUE(list->RemoveAllItems());
  EXPECT_EQ(list->GetSelection(), -1);
  EXPECT_FALSE(list->SetItem(cJQString("x"), 0, 0));
  EXPECT_FALSE(list->GetItem(0, nullptr, nullptr));
}

TEST_F(ListBox, PagingScrollingAndTheScrollBarChild) {
  cJQRefPtr<cJQWinListBox> list = List(100);
  list->SetGutters(3, 0);
  list->SetMinRowHeight(20);
  list->SetArea(10, 10, 110, 210);  // 200 high: 10 rows
  ASSERT_EQ(list->GetRowHeight(), 20);
  ASSERT_EQ(list->GetVisibleRows(), 10);
  cIJQWinScrollbar* bar = list->GetScrollbar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetWindow()->GetID(), kListBoxVScrollID);
  EXPECT_EQ(bar->GetWindow()->GetAreaRef(), (cJQRect{84, 0, 100, 200}));
  sint32 lo = 0, hi = 0;
  bar->GetRange(&lo, &hi);
  EXPECT_EQ(hi, 90);
  EXPECT_TRUE(list->PageDown());
  EXPECT_EQ(list->GetTopIndex(), 10);
  EXPECT_EQ(list->GetSelection(), 19);
  EXPECT_EQ(bar->GetValue(), 10);
  EXPECT_TRUE(list->PageUp());
  EXPECT_EQ(list->GetTopIndex(), 1);
  EXPECT_EQ(list->GetSelection(), 1);
  EXPECT_TRUE(list->ScrollToBottom());
  EXPECT_EQ(list->GetTopIndex(), 90);
  list->SetTopIndex(500);
  EXPECT_EQ(list->GetTopIndex(), 90);
  list->SetTopIndex(-3);
  EXPECT_EQ(list->GetTopIndex(), 0);
  list->EnsureVisible(42);
  EXPECT_EQ(list->GetTopIndex(), 33);
  EXPECT_TRUE(list->IsRowVisible(42));
  EXPECT_FALSE(list->IsRowVisible(43));
  cJQRect text;
  list->GetTextArea(&text);
  EXPECT_EQ(text, (cJQRect{3, 0, 97 - 16 - 3, 200}));
  // Rows from points: clamped above and below, -1 past the end unclamped.
  EXPECT_EQ(list->RowFromPoint(5, -30, true), 33);
  EXPECT_EQ(list->RowFromPoint(5, 45, false), 35);
  EXPECT_EQ(list->RowFromPoint(5, 900, true), 42);
  // All rows fitting again removes the scroll bar and goes back to the top.
  EXPECT_TRUE(list->RemoveItems(5, 95));
  EXPECT_EQ(list->GetScrollbar(), nullptr);
  EXPECT_EQ(list->GetTopIndex(), 0);
  // Disabling the list disables its scroll bar too.
  EXPECT_TRUE(list->InsertItem(cJQString("a"), -2, 0));
  for (int i = 0; i < 10; ++i) list->InsertItem(cJQString("b"), -2, 0);
  ASSERT_NE(list->GetScrollbar(), nullptr);
  list->SetFlag(winflag_enabled, false);
  EXPECT_FALSE(list->GetScrollbar()->GetWindow()->IsEnabled());
  // Selection moves through the keys; edges refuse.
  cJQRefPtr<cJQWinListBox> three = List(3);
  EXPECT_FALSE(three->SelectPrevious());
  EXPECT_TRUE(three->SelectNext());  // from none to row 0
  EXPECT_EQ(three->GetSelection(), 0);
  three->SetSelection(2, false);
  EXPECT_FALSE(three->SelectNext());
  EXPECT_TRUE(three->SelectByFirstChar('r'));
  EXPECT_EQ(three->GetSelection(), 0);
  EXPECT_FALSE(three->SelectByFirstChar('x'));
}

// Type-ahead matches a typed character whole: the bytes of a UTF-8
// character arrive one by one, and its lead byte alone is shared by many
// characters.
TEST_F(ListBox, TypeAheadMatchesWholeCharacters) {
  cJQRefPtr<cJQWinListBox> list = List(0);
  for (const char* t : {"\xC3\x84rger", "\xC3\xA9p\xC3\xA9" "e", "zebra", "\xE2\x82\xACuro"}) list->InsertItem(cJQString(t), -2, 0);
  struct sCase {
    const char* typed;
    sint32 selection;
  };
  const sCase cases[] = {
      {"\xC3\xA9", 1},        // é, not the Ä row that shares its lead byte
      {"\xC3\x84", 0},        // Ä
      {"\xE2\x82\xAC", 3},    // €
      {"z", 2},
      {"\xC3\xB6", 2},        // ö: no row, the selection stays
      {"\xC3z", 2},            // an unfinished character is dropped, z still matches
      {"\xA9", 2},             // a lone trail byte matches nothing
  };
  for (const sCase& c : cases) {
    list->SetSelection(2, false);
    for (const char* p = c.typed; *p; ++p) list->TypeAhead(uint8(*p));
    EXPECT_EQ(list->GetSelection(), c.selection) << c.typed;
  }
}

TEST_F(ListBox, SortsOnceByTheLocaleAndKeepsTheSelectedText) {
  cJQRefPtr<cJQWinListBox> list = List(0);
  for (const char* t : {"pear", "Apple", "fig", "apple", "Zebra"}) list->InsertItem(cJQString(t), -2, 0);
  list->SetSelection(2, false);  // fig
  owner->got.clear();
  list->EnableSorting();
  EXPECT_TRUE(list->IsSorted());
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"Apple", "Zebra", "apple", "fig", "pear"}));
  EXPECT_EQ(list->GetSelection(), 3);
  EXPECT_EQ(Notes(kListBoxNotifySelChanged), std::vector<sint64>{3});
  // A second EnableSorting does not sort again; Sort does.
  list->InsertItem(cJQString("banana"), 0, 0);
  list->EnableSorting();
  EXPECT_EQ(Texts(list).front(), "banana");
  list->Sort();
  EXPECT_EQ(Texts(list).front(), "Apple");
}

TEST_F(ListBox, SortKeepsTheSelectedItemAmongEqualTexts) {
  // Rows of equal text told apart by their data: the selected one stays selected.
  cJQRefPtr<cJQWinListBox> list = List(0);
  const struct {
    const char* text;
    uint32 data;
  } items[] = {{"b", 10}, {"a", 20}, {"b", 30}, {"b", 40}};
  for (const auto& item : items) list->InsertItem(cJQString(item.text), -2, item.data);
  for (uint32 wanted : {40u, 30u, 10u}) {
    ASSERT_TRUE(list->SelectItemByData(wanted, false));
    owner->got.clear();
    list->Sort();
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"a", "b", "b", "b"}));
    EXPECT_EQ(list->GetSelectedData(), wanted);
    EXPECT_EQ(Notes(kListBoxNotifySelChanged), std::vector<sint64>{list->GetSelection()}) << wanted;
  }
}

TEST_F(ListBox, RowHeightWithoutFontOrImageIsOnePixel) {
  cJQRefPtr<cJQWinListBox> list(new cJQWinListBox(false));
  list->SetArea(0, 0, 50, 12);
  for (int i = 0; i < 20; ++i) list->InsertItem(cJQString("x"), -2, 0);
  EXPECT_EQ(list->GetRowHeight(), 1);
  EXPECT_EQ(list->GetVisibleRows(), 10);
  EXPECT_EQ(list->RowFromPoint(0, 5, true), 4);
  EXPECT_TRUE(list->FitHeightToRows());
}

TEST_F(ListBox, ColourPrefixes) {
  struct sCase {
    const char* text;
    const char* drawn;
    bool coloured;
    uint32 argb;
  } cases[] = {
      {"#ff0000word", "word", true, 0xFFFF0000},
      {"#00A0fFx", "x", true, 0xFF00A0FF},
      {"##1", "#1", false, 0},
      {"#12", "", false, 0},
      {"#zz0000word", "word", false, 0},  // not hexadecimal: hidden, row colour kept
      {"plain", "plain", false, 0},
      {"", "", false, 0},
  };
  for (const sCase& c : cases) {
    cJQString drawn;
    uint32 argb = 0;
    EXPECT_EQ(cJQWinListBox::ApplyColorPrefix(cJQString(c.text), &drawn, &argb), c.coloured) << c.text;
    EXPECT_STREQ(drawn.ToChar(), c.drawn) << c.text;
    if (c.coloured) {
      EXPECT_EQ(argb, c.argb) << c.text;
    }
  }
}

TEST_F(ListBox, ColoursAndTheStylePreset) {
  cJQRefPtr<cJQWinListBox> list = List(2);
  uint32 c = 0;
  EXPECT_FALSE(list->GetColor(0, &c));  // text colour stays unset
  EXPECT_TRUE(list->GetColor(4, &c));   // frame colours from the manager
  EXPECT_EQ(c, 0xFF404040u);
  EXPECT_TRUE(list->GetColor(3, &c));
  EXPECT_EQ(c, 0xFFC0C0C0u);
  EXPECT_FALSE(list->SetColor(6, 0));
  EXPECT_TRUE(list->SetColor(0, 0xFF123456));
  EXPECT_TRUE(list->ResetColor(0));
  EXPECT_FALSE(list->GetColor(0, &c));
  list->SetHighlightOpacity(3.0f);
  EXPECT_EQ(list->GetHighlightOpacity(), 1.0f);
  list->SetHighlightOpacity(-1.0f);
  EXPECT_EQ(list->GetHighlightOpacity(), 0.0f);
  list->SetSunken(true);
  EXPECT_FALSE(list->GetOutline());
  list->SetOutline(true);
  EXPECT_FALSE(list->GetSunken());

  cIJQWinListBox* styled = nullptr;
  ASSERT_TRUE(ctrl->CreateControl(0x28963E36, kIIDJQWinListBox, reinterpret_cast<void**>(&styled)));
  ASSERT_NE(styled, nullptr);
  EXPECT_TRUE(styled->GetSunken());
  EXPECT_FALSE(styled->GetOutline());
  EXPECT_TRUE(styled->GetColor(0, &c));
  EXPECT_EQ(c & 0xFFFFFF, 0u);  // 0x08963FB7 is not registered: black
  EXPECT_TRUE(styled->GetColor(1, &c));
  EXPECT_EQ(c, 0xFFA0A0A0u);
  uint32 dark = 0, light = 0;
  EXPECT_TRUE(styled->GetFrameColorsNative(&dark, &light));
  EXPECT_NE(dark, light);
  uint32 fill = 0;
  styled->GetWindow()->GetFillColorValue(&fill);
  EXPECT_EQ(fill & 0xFFFFFF, 0xFFFFFFu);
  styled->Release();
}

TEST_F(ListBox, ClicksDoubleClickAndKeysOnANormalList) {
  cJQRefPtr<cJQWinListBox> list = List(5, {10, 10, 110, 110});
  const sint32 rh = list->GetRowHeight();
  const sint32 rowY = 10 + 1 + 2 * rh + rh / 2;
  Click(40, rowY);
  Pump();
  EXPECT_EQ(list->GetSelection(), 2);
  EXPECT_EQ(Notes(kListBoxNotifySelChanged), std::vector<sint64>{2});
  EXPECT_FALSE(list->HasCapture());
  // A second click on the same row within the double-click time chooses it.
  gListClock += 300;
  Click(40, rowY);
  Pump();
  EXPECT_EQ(Notes(kListBoxNotifyChosen), std::vector<sint64>{2});
  EXPECT_EQ(Notes(kListBoxNotifySelChanged).size(), 1u);
  // Too slow: no double click.
  owner->got.clear();
  Click(40, rowY);
  Pump();
  gListClock += 2000;
  Click(40, rowY);
  Pump();
  EXPECT_TRUE(Notes(kListBoxNotifyChosen).empty());
  // Keys: the focus on the list.
  mgr->SetFocus(list);
  owner->got.clear();
  Push(WM_KEYDOWN, VK_DOWN, 0);
  Push(WM_KEYDOWN, VK_RETURN, 0);
  Push(WM_KEYDOWN, VK_HOME, 0);
  Pump();
  EXPECT_EQ(list->GetSelection(), 3);
  EXPECT_EQ(Notes(kListBoxNotifySelChanged), (std::vector<sint64>{3, 3}));
  EXPECT_EQ(Notes(kListBoxNotifyChosen), std::vector<sint64>{3});
  std::vector<uint32> keys;
  for (const cJQWinMessage& m : owner->Of(kWinMsgKeyDown)) keys.push_back(uint32(m.p1));
  EXPECT_EQ(keys, std::vector<uint32>{VK_HOME});
}

TEST_F(ListBox, DropModeFitting) {
  struct sCase {
    sint32 rows, top;
    sint32 height;   // expected height (-1: unchanged)
    bool scrollbar;
    bool fitted;
  } cases[] = {
      {3, 10, 3, false, true},     // fits: exactly the rows
      {40, 120, -2, true, true},   // taller than the room below: a scroll bar
      {0, 10, -1, false, false},   // empty: nothing to fit
  };
  for (const sCase& c : cases) {
    cJQRefPtr<cJQWinListBox> list(new cJQWinListBox(true));
    list->SetOwner(owner);
    list->SetMinRowHeight(16);
    list->SetGutters(2, 1);
    list->SetArea(10, c.top, 90, c.top + 40);
    for (sint32 i = 0; i < c.rows; ++i) list->InsertItem(cJQString("item"), -2, 0);
    ASSERT_TRUE(owner->AddChild(list));  // Create fits it
    EXPECT_TRUE(list->HasCapture());
    EXPECT_EQ(list->GetScrollbar() != nullptr, c.scrollbar) << c.rows;
    if (c.height > 0) {
      EXPECT_EQ(list->GetHeight(), c.rows * 16 + 2) << c.rows;
    }
    if (c.height == -2) {
      EXPECT_LE(list->GetBottom(), 200 - 2);
      EXPECT_EQ((list->GetHeight() - 2) % 16, 0);
      EXPECT_EQ(list->GetVisibleRows(), (list->GetHeight() - 2) / 16);
    }
    if (c.height == -1) {
      EXPECT_EQ(list->GetHeight(), 40);
    }
    EXPECT_EQ(list->FitDropDown(), c.fitted) << c.rows;
    list->ReleaseCapture();
    owner->RemoveChild(list);
  }
  // A list with fewer items than rows shown is not refitted; outside drop
  // mode neither fitting runs.
  cJQRefPtr<cJQWinListBox> drop(new cJQWinListBox(true));
  drop->SetMinRowHeight(10);
  drop->SetArea(0, 0, 50, 52);  // 5 rows
  for (int i = 0; i < 3; ++i) drop->InsertItem(cJQString("x"), -2, 0);
  drop->SetFitHeight(false);
  EXPECT_FALSE(drop->FitDropDown());
  EXPECT_EQ(drop->GetHeight(), 52);
  EXPECT_TRUE(drop->FitWidthToItems());
  EXPECT_EQ(drop->GetWidth(), nJQWinText::Width(font, "x") + 6);
  cJQRefPtr<cJQWinListBox> normal(new cJQWinListBox(false));
  EXPECT_FALSE(normal->FitDropDown());
  EXPECT_FALSE(normal->FitWidthToItems());
  EXPECT_FALSE(normal->EndDrop(0));
}

TEST_F(ListBox, DropModeRunsModallyAndEndsByClickOutsideEnterAndEscape) {
  struct sCase {
    const char* name;
    std::function<void(cJQWinListBox*)> input;
    uint32 result;
  };
  const auto rowY = [](cJQWinListBox* l, sint32 row) { return l->GetTop() + 1 + row * l->GetRowHeight() + 2; };
  const sCase cases[] = {
      {"click on row 2", [&](cJQWinListBox* l) { Click(30, rowY(l, 2)); }, 2},
      {"click outside", [&](cJQWinListBox*) { Click(200, 190); }, ~0u},
      {"hover then Enter",
       [&](cJQWinListBox* l) {
         Move(30, rowY(l, 3));
         Push(WM_KEYDOWN, VK_RETURN, 0);
       },
       3},
      {"Down twice then Enter",
       [&](cJQWinListBox*) {
         Push(WM_KEYDOWN, VK_DOWN, 0);
         Push(WM_KEYDOWN, VK_DOWN, 0);
         Push(WM_KEYDOWN, VK_RETURN, 0);
       },
       1},
      {"Home ignored, Escape",
       [&](cJQWinListBox*) {
         Push(WM_KEYDOWN, VK_HOME, 0);
         Push(WM_KEYDOWN, VK_ESCAPE, 0);
       },
       ~0u},
  };
  for (const sCase& c : cases) {
    cJQRefPtr<cJQWinListBox> list(new cJQWinListBox(true));
    list->SetOwner(owner);
    list->SetArea(20, 20, 120, 60);
    for (int i = 0; i < 5; ++i) list->InsertItem(cJQString("item"), -2, 0);
    list->SetSelection(-1, false);
    ASSERT_TRUE(main->AddChild(list));  // Create: fitted, captured
    ASSERT_TRUE(list->HasCapture());
    owner->got.clear();
    c.input(list);
    EXPECT_EQ(mgr->DoModal(list), c.result) << c.name;
    EXPECT_TRUE(owner->Of(kWinMsgCommand).empty()) << c.name;
    EXPECT_TRUE(owner->Of(kWinMsgKeyDown).empty()) << c.name;
    list->Destroy();
    main->RemoveChild(list);
    mgr->SetCapture(nullptr);
    Deliver();  // the pointer's catch-up move goes before the next case
  }
}

TEST_F(ListBox, DropModeHandsClicksOnItsScrollBarToTheBar) {
  cJQRefPtr<cJQWinListBox> list(new cJQWinListBox(true));
  list->SetOwner(owner);
  list->SetMinRowHeight(16);
  list->SetArea(20, 20, 120, 60);
  for (int i = 0; i < 40; ++i) list->InsertItem(cJQString("item"), -2, 0);
  ASSERT_TRUE(main->AddChild(list));  // taller than the room below: fitted with a scroll bar
  EXPECT_EQ(list->GetHeight(), 11 * 16 + 2);
  cIJQWinScrollbar* bar = list->GetScrollbar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetWindow()->GetLeft(), 100 - 16);
  // A press and release on the bar's lower arrow step it; the drop-down goes
  // on until Escape, and the list keeps the capture throughout.
  Click(20 + 92, 20 + list->GetHeight() - 3);
  Push(WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(mgr->DoModal(list), ~0u);
  EXPECT_GT(bar->GetValue(), 0);
  EXPECT_FALSE(list->IsScrollbarTracking());
  EXPECT_TRUE(list->HasCapture());
  // The next drawing pass takes the bar's value as the top row.
  list->Draw();
  EXPECT_EQ(list->GetTopIndex(), bar->GetValue());
  list->Destroy();
  main->RemoveChild(list);
}
