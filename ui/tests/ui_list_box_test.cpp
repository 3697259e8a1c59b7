// The list box: selection clamping and notification, removal and insertion
// around the selection, paging, sorting once, the scroll-bar child, row
// heights without a font, the colour prefix, the style preset, and input
// through synthetic events (clicks, double click, keys) on a normal list and
// on a drop-mode list run modally (click on a row, outside, Enter, Escape).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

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

// A drop-down whose scroll bar goes while the bar holds a press (the rows
// emptied or cut until all fit): the list no longer forwards to a bar, so a
// move beside the list selects nothing and a later bar starts untracked.
TEST_F(ListBox, DropModeForgetsTheTrackingOfAScrollBarThatWent) {
  const std::function<void(cJQWinListBox*)> changes[] = {
      [](cJQWinListBox* l) { l->RemoveAllItems(); },
      [](cJQWinListBox* l) { l->RemoveItems(0, l->GetItemCount()); },
      [](cJQWinListBox* l) { l->RemoveItems(3, l->GetItemCount() - 3); },
  };
  for (size_t k = 0; k < std::size(changes); ++k) {
    cJQRefPtr<cJQWinListBox> list(new cJQWinListBox(true));
    list->SetOwner(owner);
    list->SetMinRowHeight(16);
    list->SetArea(20, 20, 120, 60);
    for (int i = 0; i < 40; ++i) list->InsertItem(cJQString("item"), -2, 0);
    ASSERT_TRUE(main->AddChild(list));
    ASSERT_NE(list->GetScrollbar(), nullptr);
    // A press on the bar's lower arrow, held.
    list->OnMouseDownL(92, list->GetHeight() - 3, 0);
    ASSERT_TRUE(list->IsScrollbarTracking()) << k;
    changes[k](list);
    while (list->GetItemCount() < 3) list->InsertItem(cJQString("item"), -2, 0);
    EXPECT_EQ(list->GetScrollbar(), nullptr) << k;
    EXPECT_FALSE(list->IsScrollbarTracking()) << k;
    list->SetSelection(0, false);
    // Beside the list at the height of row 1: nothing happens.
    list->OnMouseMove(150, 1 + 16 + 2, 0);
    EXPECT_EQ(list->GetSelection(), 0) << k;
    // Over row 2 the hover selection follows again.
    list->OnMouseMove(30, 1 + 2 * 16 + 2, 0);
    EXPECT_EQ(list->GetSelection(), 2) << k;
    list->OnMouseUpL(150, 1 + 16 + 2, 0);
    EXPECT_TRUE(list->HasCapture()) << k;
    list->Destroy();
    main->RemoveChild(list);
    mgr->SetCapture(nullptr);
  }
}

// The top index never leaves rows above it hidden while there is room below:
// not through SetTopIndex on a list whose rows all fit, nor after the list
// grows (a list that shrank has no scroll bar to bring them back).
TEST_F(ListBox, TopIndexStaysWithinTheRowsAfterAResize) {
  cJQRefPtr<cJQWinListBox> list = List(0);
  list->SetGutters(3, 0);
  list->SetMinRowHeight(20);
  list->SetArea(10, 10, 110, 210);  // 10 rows
  for (sint32 i = 0; i < 5; ++i) list->InsertItem(cJQString("row"), -2, 0);
  ASSERT_EQ(list->GetScrollbar(), nullptr);
  list->SetTopIndex(3);
  EXPECT_EQ(list->GetTopIndex(), 0);
  list->SetArea(10, 10, 110, 50);  // 2 rows, still no scroll bar
  ASSERT_EQ(list->GetVisibleRows(), 2);
  list->SetTopIndex(3);
  EXPECT_EQ(list->GetTopIndex(), 3);
  list->SetArea(10, 10, 110, 210);
  EXPECT_EQ(list->GetTopIndex(), 0);
  list->Draw();
  EXPECT_EQ(list->GetTopIndex(), 0);
  EXPECT_EQ(list->RowFromPoint(5, 5, false), 0);
}

// An owner that, while told of a selection change, deletes the list, empties
// it, selects again or hides and disables it: each event is told once, and
// the list (while it lives) reports the state the owner left.
TEST_F(ListBox, OwnersThatChangeTheListWhileNotified) {
  struct sCase {
    const char* name;
    std::function<void(cJQWinListBox*)> react;
    sint32 count, selection;  // what the list reports afterwards (-2: deleted)
    int told;                 // notifications, the owner's own change's included
  } cases[] = {
      {"deletes it", [this](cJQWinListBox* l) { owner->RemoveChild(l); }, -2, -2, 1},
      {"empties it", [](cJQWinListBox* l) { l->RemoveAllItems(); }, 0, -1, 1},
      {"selects again", [](cJQWinListBox* l) { l->SetSelection(4, false); }, 5, 4, 1},
      {"removes the rows above", [](cJQWinListBox* l) { l->RemoveItems(0, 2); }, 3, 0, 2},
      {"hides and disables it",
       [](cJQWinListBox* l) {
         l->Hide();
         l->SetFlag(winflag_enabled, false);
       },
       5, 2, 1},
  };
  enum { kClick, kKey, kCall };
  for (int how : {kClick, kKey, kCall}) {
    for (const sCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(how));
      cJQWinListBox* list = nullptr;
      {
        cJQRefPtr<cJQWinListBox> held = List(5, {10, 10, 110, 110});
        list = held;
        list->SetSelection(1, false);
        mgr->SetFocus(list);
      }
      // Only the owner's child list holds the list now.
      owner->got.clear();
      int told = 0;
      owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
        if (m->type != kWinMsgCommand || uint32(m->p1) != kListBoxNotifySelChanged || told++) return;
        c.react(list);
      };
      if (how == kClick) {
        const sint32 rh = list->GetRowHeight();
        Click(40, 10 + 1 + 2 * rh + rh / 2);
        Pump();
      } else if (how == kKey) {
        Push(WM_KEYDOWN, VK_DOWN, 0);
        Pump();
      } else {
        cJQRefPtr<cJQWinListBox> caller(list);  // a caller holds what it calls
        list->SetSelection(2, true);
      }
      owner->onMessage = nullptr;
      EXPECT_EQ(told, c.told);
      if (c.count == -2) {
        EXPECT_EQ(owner->FindChildByID(31), nullptr);
        continue;
      }
      ASSERT_EQ(owner->FindChildByID(31), static_cast<cIJQWin*>(list));
      EXPECT_EQ(list->GetItemCount(), c.count);
      EXPECT_EQ(list->GetSelection(), c.selection);
      EXPECT_LE(list->GetTopIndex(), std::max(list->GetItemCount() - list->GetVisibleRows(), 0));
      list->Draw();
      owner->RemoveChild(list);
    }
  }
}

// A long seeded run of the list's operations against a plain model: the
// rows, the selection, the notifications each step sends, and the top index
// and scroll bar staying inside the rows.
TEST_F(ListBox, RandomOperationsMatchAModel) {
  struct sRow {
    std::string text;
    uint32 data;
  };
  for (uint32 seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(rng); };
    cJQRefPtr<cJQWinListBox> list = List(0, {10, 10, 110, 90});
    std::vector<sRow> model;
    sint32 selection = -1;
    uint32 nextData = 100;
    auto count = [&] { return sint32(model.size()); };
    auto clampSel = [&](sint32 i) { return i == -1 || count() == 0 ? -1 : std::clamp(i, 0, count() - 1); };
    for (int step = 0; step < 1500; ++step) {
      owner->got.clear();
      std::vector<sint64> notes;  // the selection-changed notes expected
      const sint32 op = pick(0, 15);
      std::string what = std::to_string(step) + " op " + std::to_string(op);
      switch (op) {
        case 0:
        case 1:
        case 2: {  // insert
          sint32 at = pick(-3, count() + 2);
          const std::string text(1, char('a' + pick(0, 5)));
          const uint32 data = nextData++;
          ASSERT_TRUE(list->InsertItem(cJQString(text.c_str()), at, data));
          const sint32 pos = (at == -2 || at >= count()) ? count() : std::max(at, 0);
          model.insert(model.begin() + pos, {text, data});
          if (selection != -1 && selection >= pos) notes.push_back(++selection);
          break;
        }
        case 3:
        case 4: {  // remove a range
          const sint32 first = pick(-1, count()), n = pick(0, 4);
          const bool ok = first >= 0 && (n == 0 || first < count());
          EXPECT_EQ(list->RemoveItems(first, n), ok) << what;
          if (!ok || n == 0) break;
          const sint32 cut = std::min(n, count() - first), old = count();
          model.erase(model.begin() + first, model.begin() + first + cut);
          if (selection >= first + cut) {
            selection = clampSel(selection - cut);
            notes.push_back(selection);
          } else if (selection >= first) {
            selection = clampSel(std::min(first, old - 1));
            notes.push_back(selection);
          }
          break;
        }
        case 5: {  // remove by text
          const std::string text(1, char('a' + pick(0, 6)));
          auto it = std::find_if(model.begin(), model.end(), [&](const sRow& r) { return r.text == text; });
          EXPECT_EQ(list->RemoveItemByText(cJQString(text.c_str())), it != model.end()) << what;
          if (it == model.end()) break;
          const sint32 first = sint32(it - model.begin()), old = count();
          model.erase(it);
          if (selection >= first + 1) {
            selection = clampSel(selection - 1);
            notes.push_back(selection);
          } else if (selection == first) {
            selection = clampSel(std::min(first, old - 1));
            notes.push_back(selection);
          }
          break;
        }
        case 6:
          if (pick(0, 9) != 0) break;  // rare: keep the list growing
          EXPECT_TRUE(list->RemoveAllItems());
          model.clear();
          selection = -1;
          break;
        case 7: {  // set an item's text (and data)
          const sint32 at = pick(-3, count() + 1);
          const std::string text(1, char('a' + pick(0, 5)));
          const bool withData = pick(0, 1) == 1;
          const bool ok = withData ? list->SetItem(cJQString(text.c_str()), at, 7)
                                   : list->SetItemText(cJQString(text.c_str()), at);
          EXPECT_EQ(ok, !model.empty()) << what;
          if (model.empty()) break;
          const sint32 row = (at == -2 || at >= count()) ? count() - 1 : std::max(at, 0);
          model[size_t(row)].text = text;
          if (withData) model[size_t(row)].data = 7;
          break;
        }
        case 8: {  // select
          const sint32 at = pick(-3, count() + 2);
          const bool notify = pick(0, 1) == 1;
          EXPECT_TRUE(list->SetSelection(at, notify));
          selection = clampSel(at);
          if (notify) notes.push_back(selection);
          break;
        }
        case 9: {  // select by data
          if (model.empty()) break;
          const uint32 data = model[size_t(pick(0, count() - 1))].data;
          EXPECT_TRUE(list->SelectItemByData(data, true));
          selection =
              sint32(std::find_if(model.begin(), model.end(), [&](const sRow& r) { return r.data == data; }) -
                     model.begin());
          notes.push_back(selection);
          break;
        }
        case 10:
          if (pick(0, 1)) {
            EXPECT_EQ(list->SelectPrevious(), selection > 0) << what;
            if (selection > 0) --selection;
          } else {
            const bool moves = !model.empty() && selection < count() - 1;
            EXPECT_EQ(list->SelectNext(), moves) << what;
            if (moves) ++selection;
          }
          break;
        case 11: {  // paging from the control's own top
          const sint32 top = list->GetTopIndex(), rows = list->GetVisibleRows();
          if (pick(0, 1)) {
            EXPECT_EQ(list->PageUp(), !model.empty()) << what;
            if (!model.empty()) selection = clampSel(std::max(top - rows + 1, 0));
          } else {
            EXPECT_TRUE(list->PageDown());
            if (top < count() - rows) selection = clampSel(top + rows - 1 + rows);
          }
          break;
        }
        case 12: {  // scrolling
          const sint32 k = pick(0, 3);
          if (k == 0) list->SetTopIndex(pick(-5, count() + 5));
          if (k == 1) list->EnsureVisible(pick(0, std::max(count() - 1, 0)));
          if (k == 2) list->ScrollToTop();
          if (k == 3) list->ScrollToBottom();
          break;
        }
        case 13: {  // sort: a permutation, texts in order, the selected row kept
          if (pick(0, 3) != 0) break;
          const sRow kept = selection >= 0 ? model[size_t(selection)] : sRow{};
          list->Sort();
          std::vector<sRow> sorted;
          for (sint32 i = 0; i < list->GetItemCount(); ++i) {
            cJQString text;
            uint32 data = 0;
            ASSERT_TRUE(list->GetItem(i, &text, &data));
            sorted.push_back({text.ToChar(), data});
          }
          ASSERT_EQ(sorted.size(), model.size()) << what;
          for (size_t i = 1; i < sorted.size(); ++i) EXPECT_LE(sorted[i - 1].text, sorted[i].text) << what;
          auto key = [](std::vector<sRow> v) {
            std::vector<std::pair<std::string, uint32>> k;
            for (const sRow& r : v) k.emplace_back(r.text, r.data);
            std::sort(k.begin(), k.end());
            return k;
          };
          EXPECT_EQ(key(sorted), key(model)) << what;
          model = sorted;
          if (selection >= 0) {
            selection = sint32(std::find_if(model.begin(), model.end(),
                                            [&](const sRow& r) { return r.text == kept.text && r.data == kept.data; }) -
                               model.begin());
            notes.push_back(selection);
          }
          break;
        }
        case 14: {  // a new height: other visible rows
          const sint32 h = pick(15, 150);
          list->SetArea(10, 10, 110, 10 + h);
          break;
        }
        case 15:
          list->Draw();
          break;
      }
      ASSERT_FALSE(HasFatalFailure());
      // The rows and the selection.
      ASSERT_EQ(list->GetItemCount(), count()) << what;
      for (sint32 i = 0; i < count(); ++i) {
        cJQString text;
        uint32 data = 0;
        ASSERT_TRUE(list->GetItem(i, &text, &data)) << what;
        ASSERT_EQ(std::string(text.ToChar()), model[size_t(i)].text) << what << " row " << i;
        ASSERT_EQ(data, model[size_t(i)].data) << what << " row " << i;
      }
      ASSERT_EQ(list->GetSelection(), selection) << what;
      ASSERT_EQ(list->GetSelectedData(), selection >= 0 ? model[size_t(selection)].data : 0u) << what;
      ASSERT_EQ(Notes(kListBoxNotifySelChanged), notes) << what;
      // The top index within the rows; the scroll bar agrees with it.
      const sint32 top = list->GetTopIndex(), rows = list->GetVisibleRows();
      ASSERT_GE(top, 0) << what;
      ASSERT_LE(top, std::max(count() - rows, 0)) << what << " bar " << (list->GetScrollbar() != nullptr);
      if (cIJQWinScrollbar* bar = list->GetScrollbar()) {
        sint32 lo = -1, hi = -1;
        bar->GetRange(&lo, &hi);
        if (rows > 0) {
          ASSERT_EQ(lo, 0) << what;
          ASSERT_EQ(hi, std::max(count() - rows, 0)) << what;
        }
        ASSERT_EQ(bar->GetValue(), top) << what;
      }
    }
    owner->RemoveChild(list);
  }
}

TEST_F(ListBox, DoubleClickTimeBoundaryWrapAndAnEmptyList) {
  cJQRefPtr<cJQWinListBox> list = List(5, {10, 10, 110, 110});
  const sint32 rh = list->GetRowHeight();
  const sint32 rowY = 10 + 1 + 2 * rh + rh / 2;
  // Less than the control manager's time (750 ms) is a double click; the
  // clock's 32-bit wrap in between changes nothing.
  struct sCase {
    uint32 start, gap;
    bool chosen;
  } cases[] = {{10000, 749, true}, {10000, 750, false}, {0xFFFFFF00u, 300, true}, {0xFFFFFFFFu, 1, true},
               {0xFFFFFE00u, 0x300, false}};
  for (const sCase& c : cases) {
    list->SetSelection(-1, false);
    gListClock = c.start;
    Click(10 + 40, rowY);
    Pump();
    owner->got.clear();
    gListClock += c.gap;
    Click(10 + 40, rowY);
    Pump();
    EXPECT_EQ(Notes(kListBoxNotifyChosen).size(), c.chosen ? 1u : 0u) << c.start << " +" << c.gap;
    gListClock += 5000;  // the next case starts afresh
    Click(10 + 40, rowY);
    Pump();
  }
  // Two quick clicks on a list without rows choose nothing: there is no item.
  list->RemoveItems(0, list->GetItemCount());
  ASSERT_EQ(list->GetItemCount(), 0);
  owner->got.clear();
  gListClock = 20000;
  Click(10 + 40, rowY);
  Pump();
  gListClock += 100;
  Click(10 + 40, rowY);
  Pump();
  EXPECT_TRUE(Notes(kListBoxNotifyChosen).empty());
}
