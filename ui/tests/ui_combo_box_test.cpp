// The combo box: its items and selection (insertion rules, refused moves,
// a selection left past the end by removals), Create without a font, the
// field and button layout, colours handed to the field, and the drop-down
// run modally: opened by a click on the button and by Alt+Down, ended by a
// click on a row, a click outside, Enter and Escape; auto width; and the
// combo box kept alive while its drop-down runs.
#include <gtest/gtest.h>

#include <functional>

#include "ui/controls/JQWinComboBox.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinTextEdit.h"
#include "ui/tests/support/UIListFixture.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

class cFreedCombo : public cJQWinCombo {
 public:
  explicit cFreedCombo(bool* freed) : mpFreed(freed) {}
  ~cFreedCombo() override {
    if (mpFreed) *mpFreed = true;
  }

 private:
  bool* mpFreed;
};

class Combo : public cListFixture {
 protected:
  // A created combo box on the main window, owned by the logging owner.
  cJQRefPtr<cJQWinCombo> Make(std::initializer_list<const char*> items, cJQRect area = {20, 20, 120, 40}) {
    cJQRefPtr<cJQWinCombo> combo(new cJQWinCombo(true));
    combo->SetID(41);
    combo->SetOwner(owner);
    combo->SetAreaRect(area);
    for (const char* t : items) combo->InsertItem(cJQString(t), -2, 0);
    EXPECT_TRUE(main->AddChild(combo));
    return combo;
  }
  std::string FieldText(cJQWinCombo* combo) {
    cIJQWinTextEdit* field = combo->GetEditField();
    return std::string(field->GetTextData(), field->GetTextLength());
  }
  size_t Changes() const { return Notes(kComboNotifySelChanged).size(); }
};

}  // namespace

TEST_F(Combo, ItemsSelectionAndASelectionLeftPastTheEnd) {
  cJQRefPtr<cJQWinCombo> combo = Make({"b", "c"});
  EXPECT_TRUE(combo->InsertItem(cJQString("a"), 0, 1));
  EXPECT_TRUE(combo->InsertItem(cJQString("d"), 7, 4));
  EXPECT_TRUE(combo->InsertItem(cJQString("e"), -2, 5));
  EXPECT_FALSE(combo->InsertItem(cJQString("x"), -1, 0));
  sint32 count = 0;
  EXPECT_TRUE(combo->GetItemCount(&count));
  EXPECT_EQ(count, 5);
  struct sCase {
    sint32 index;
    bool ok;
    sint32 selection;
    const char* text;
  } cases[] = {{2, true, 2, "c"}, {5, false, 2, "c"}, {-1, false, 2, "c"}, {0, true, 0, "a"}};
  for (const sCase& c : cases) {
    owner->got.clear();
    EXPECT_EQ(combo->SetSelection(c.index, true), c.ok) << c.index;
    EXPECT_EQ(combo->GetSelection(), c.selection);
    EXPECT_EQ(FieldText(combo), c.text);
    EXPECT_EQ(Changes(), c.ok ? 1u : 0u);
  }
  // Up on the first item and Down on the last are refused without a notice.
  owner->got.clear();
  combo->OnKeyDown(VK_UP, 0);
  EXPECT_EQ(combo->GetSelection(), 0);
  combo->SetSelection(4, false);
  combo->OnKeyDown(VK_DOWN, 0);
  EXPECT_EQ(combo->GetSelection(), 4);
  EXPECT_EQ(Changes(), 0u);
  combo->OnKeyDown(VK_UP, 0);
  EXPECT_EQ(combo->GetSelection(), 3);
  EXPECT_EQ(Changes(), 1u);
  // Removals never move the selection; past the end it names no item.
  EXPECT_TRUE(combo->RemoveItems(2, 9));
  EXPECT_FALSE(combo->RemoveItems(2, 1));
  EXPECT_EQ(combo->GetSelection(), 3);
  sint32 index = 0;
  cJQString text("stale");
  EXPECT_FALSE(combo->GetSelectionText(&index, &text));
  EXPECT_EQ(index, 3);
  EXPECT_STREQ(text.ToChar(), "");
  EXPECT_TRUE(combo->SetSelection(1, false));
  EXPECT_TRUE(combo->GetSelectionText(&index, &text));
  EXPECT_STREQ(text.ToChar(), "b");
  EXPECT_TRUE(combo->RemoveItemByText(cJQString("a")));
  EXPECT_FALSE(combo->RemoveItem(1));
  EXPECT_TRUE(combo->FindItemByData(&index, 0));
  EXPECT_EQ(index, 0);
  combo->RemoveAllItems();
  EXPECT_EQ(combo->GetSelection(), -1);
  EXPECT_FALSE(combo->GetSelectionText(&index, &text));
}

TEST_F(Combo, CreateNeedsAFontAndLaysOutFieldAndButton) {
  // Without any font the combo box cannot be made.
  ctrl->SetFont(kDefaultFontID, nullptr);
  cJQRefPtr<cJQWinCombo> bare(new cJQWinCombo(true));
  EXPECT_FALSE(bare->Create());
  EXPECT_FALSE(main->AddChild(bare));
  ctrl->SetFont(kDefaultFontID, font);

  // No arrow image: a 16-wide button as high as the window; the field beside it.
  cJQRefPtr<cJQWinCombo> plain = Make({"one"}, {10, 10, 110, 30});
  EXPECT_EQ(plain->GetButtonRect(), (cJQRect{84, 0, 100, 20}));
  cIJQWin* field = plain->GetEditFieldRaw();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->GetID(), kComboEditID);
  EXPECT_EQ(field->GetAreaRef(), (cJQRect{0, 0, 83, 20}));
  cJQRect minimum;
  plain->GetMinSize(&minimum);
  EXPECT_EQ(minimum, (cJQRect{18, 8, 0x7FFFFFFF, 0x7FFFFFFF}));
  plain->SetArea(10, 10, 12, 11);  // raised to the minimum
  EXPECT_EQ(plain->GetWidth(), 18);
  EXPECT_EQ(plain->GetHeight(), 8);

  // A strip of four 12 x 10 frames: the button centred at the right end.
  const uint32 colours[4] = {0x111111, 0x222222, 0x333333, 0x444444};
  cJQRefPtr<cJQWinCombo> strip(new cJQWinCombo(true));
  strip->SetArrowImage(Strip(4, 12, 10, colours), nullptr);
  strip->SetArea(10, 40, 110, 60);
  ASSERT_TRUE(main->AddChild(strip));
  EXPECT_EQ(strip->GetButtonRect(), (cJQRect{88, 5, 100, 15}));
  EXPECT_EQ(strip->GetCurrentFrameX(), 12);  // the normal frame
  strip->SetFlag(winflag_enabled, false);
  EXPECT_EQ(strip->GetCurrentFrameX(), 0);
  EXPECT_FALSE(strip->GetEditFieldRaw()->IsEnabled());
  strip->SetFlag(winflag_enabled, true);
  strip->SetButtonGutter(4);
  EXPECT_EQ(strip->GetEditFieldRaw()->GetWidth(), 84);

  // Colours go on to the field's slots.
  EXPECT_TRUE(strip->SetColor(0, 0xFF102030));
  uint32 c = 0;
  EXPECT_TRUE(strip->GetEditField()->GetColor(kTextEditColorText, &c));
  EXPECT_EQ(c & 0xFFFFFF, 0x102030u);
  EXPECT_FALSE(strip->SetColor(6, 0));
  strip->SetHighlightAlpha(0.5f);
  EXPECT_TRUE(strip->GetColor(3, &c));
  EXPECT_EQ(c >> 24, 127u);
  EXPECT_NEAR(strip->GetHighlightAlpha(), 127.0f / 255.0f, 1e-6);
  EXPECT_TRUE(strip->GetColor(4, &c));
  EXPECT_EQ(c, 0xFF000000u);
}

TEST_F(Combo, DropDownOpenedByClickAndAltDownEndedByRowOutsideEnterEscape) {
  struct sCase {
    const char* name;
    std::function<void(cJQWinCombo*)> input;
    sint32 selection;
    size_t notices;
  };
  // Row r of the drop-down below a combo box at y 20..40 (gutters 3, 0).
  const auto rowY = [](cJQWinCombo* c, sint32 row) {
    return c->GetBottom() + row * c->GetFontRef()->GetLineHeight(0, 0) + 3;
  };
  const auto button = [](cJQWinCombo* c) { return c->GetRight() - 4; };
  const sCase cases[] = {
      {"click, click on row 2",
       [&](cJQWinCombo* c) {
         Click(button(c), 30);
         Click(40, rowY(c, 2));
       },
       2, 1},
      {"click, click outside",
       [&](cJQWinCombo* c) {
         Click(button(c), 30);
         Click(230, 190);
       },
       1, 0},
      {"Alt+Down, Down, Enter",
       [&](cJQWinCombo*) {
         // The key state is the one at the time of the push: Alt stays
         // down until the case has run.
         Push(WM_SYSKEYDOWN, VK_MENU, 0);
         Push(WM_SYSKEYDOWN, VK_DOWN, 0);
         Push(WM_SYSKEYDOWN, VK_DOWN, 0);
         Push(WM_SYSKEYDOWN, VK_RETURN, 0);
       },
       2, 1},
      {"Alt+Down, Escape",
       [&](cJQWinCombo*) {
         Push(WM_SYSKEYDOWN, VK_MENU, 0);
         Push(WM_SYSKEYDOWN, VK_DOWN, 0);
         Push(WM_SYSKEYDOWN, VK_ESCAPE, 0);
       },
       1, 0},
      // Keys as a keyboard sends them in the list: press, character, release.
      {"click, then Down and Enter each with character and release",
       [&](cJQWinCombo* c) {
         Click(button(c), 30);
         Push(WM_KEYDOWN, VK_DOWN, 1);
         Push(WM_KEYUP, VK_DOWN, 0);
         Push(WM_KEYDOWN, VK_RETURN, 1);
         Push(WM_CHAR, 13, 1);
         Push(WM_KEYUP, VK_RETURN, 0);
       },
       2, 1},
      {"click, then Escape with character and release",
       [&](cJQWinCombo* c) {
         Click(button(c), 30);
         Push(WM_KEYDOWN, VK_ESCAPE, 1);
         Push(WM_CHAR, 27, 1);
         Push(WM_KEYUP, VK_ESCAPE, 0);
       },
       1, 0},
      {"Down alone selects the next item",
       [&](cJQWinCombo*) { Push(WM_KEYDOWN, VK_DOWN, 0); },
       2, 1},
  };
  for (const sCase& c : cases) {
    cJQRefPtr<cJQWinCombo> combo = Make({"alpha", "beta", "gamma", "delta"});
    combo->SetSelection(1, false);
    mgr->SetFocus(combo);
    owner->got.clear();
    c.input(combo);
    Deliver();
    Push(WM_KEYUP, VK_MENU, 0);
    Deliver();
    EXPECT_FALSE(combo->IsDropped()) << c.name;
    EXPECT_EQ(combo->GetSelection(), c.selection) << c.name;
    EXPECT_EQ(Changes(), c.notices) << c.name;
    EXPECT_EQ(main->FindChildByID(kComboListID), nullptr) << c.name;
    EXPECT_EQ(mgr->GetCapture(), nullptr) << c.name;
    main->RemoveChild(combo);
    Deliver();
  }
}

TEST_F(Combo, AFieldThatIsNotEditableDropsTheListWhenClicked) {
  // A click on the text of a combo box that takes no typing opens the list
  // as the button does (the files-of-type box of the file browser is one).
  const auto rowY = [](cJQWinCombo* c, sint32 row) {
    return c->GetBottom() + row * c->GetFontRef()->GetLineHeight(0, 0) + 3;
  };
  for (const bool editable : {false, true}) {
    cJQRefPtr<cJQWinCombo> combo = Make({"alpha", "beta", "gamma", "delta"});
    combo->SetEditable(editable);
    combo->SetSelection(1, false);
    owner->got.clear();
    Click(40, 30);  // on the field's text
    Click(40, rowY(combo, 2));
    Deliver();
    EXPECT_FALSE(combo->IsDropped()) << editable;
    EXPECT_EQ(combo->GetSelection(), editable ? 1 : 2) << editable;
    EXPECT_EQ(Changes(), editable ? 0u : 1u) << editable;
    EXPECT_EQ(main->FindChildByID(kComboListID), nullptr) << editable;
    main->RemoveChild(combo);
    Deliver();
  }
}

TEST_F(Combo, DropDownWidthAndTheListWhileItRuns) {
  cJQRefPtr<cJQWinCombo> combo = Make({"a", "a much longer item text than the box", "c"});
  combo->SetSelection(2, false);
  struct sSeen {
    sint32 width = -1, selection = -2, items = -1;
    bool dropped = false;
    uint32 frame = 0;
  } seen;
  constexpr uint32 kLook = 0x7F000001;
  owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
    if (m->type != kLook) return;
    cIJQWinListBox* list = nullptr;
    if (!main->GetChildAs(kComboListID, kIIDJQWinListBox, reinterpret_cast<void**>(&list)) || !list) return;
    seen.width = list->GetWindow()->GetWidth();
    seen.selection = list->GetSelection();
    seen.items = list->GetItemCount();
    seen.dropped = combo->IsDropped();
    seen.frame = uint32(combo->GetCurrentFrameX());
    list->Release();
    mgr->EndModal(list->GetWindow(), ~0u);
  };
  // Auto width off: exactly the combo's width.
  mgr->PostMessage(owner, kLook, 0, 0, 0);
  EXPECT_TRUE(combo->DropDown());
  EXPECT_EQ(seen.width, 100);
  EXPECT_EQ(seen.selection, 2);
  EXPECT_EQ(seen.items, 3);
  EXPECT_TRUE(seen.dropped);
  EXPECT_EQ(seen.frame, 32u);  // the pressed frame of the plain 16-wide button
  EXPECT_EQ(combo->GetSelection(), 2);
  EXPECT_EQ(combo->GetCurrentFrameX(), 16);
  // Auto width on: the widest item + 8, at most the main window's width - 16.
  combo->AddStyle(kComboAutoWidth);
  const sint32 widest = nJQWinText::Width(font, "a much longer item text than the box");
  mgr->PostMessage(owner, kLook, 0, 0, 0);
  EXPECT_TRUE(combo->DropDown());
  EXPECT_EQ(seen.width, std::min(widest + 8, 240 - 16));
  EXPECT_GT(seen.width, 100);
  combo->InsertItem(cJQString(std::string(200, 'W').c_str()), -2, 0);
  mgr->PostMessage(owner, kLook, 0, 0, 0);
  EXPECT_TRUE(combo->DropDown());
  EXPECT_EQ(seen.width, 240 - 16);
}

// A combo box inside a panel: the list runs on the main window, so it is
// placed under the combo box where the combo box is on the screen, and a
// click on the row shown there picks that row.
TEST_F(Combo, TheListOfAComboBoxInAPanelDropsUnderIt) {
  cJQRefPtr<cLogWin> panel(new cLogWin(5, {100, 60, 230, 180}));
  ASSERT_TRUE(owner->AddChild(panel));
  cJQRefPtr<cJQWinCombo> combo(new cJQWinCombo(true));
  combo->SetID(41);
  combo->SetOwner(owner);
  combo->SetAreaRect({10, 10, 110, 30});
  for (const char* t : {"alpha", "beta", "gamma", "delta"}) combo->InsertItem(cJQString(t), -2, 0);
  ASSERT_TRUE(panel->AddChild(combo));
  combo->SetSelection(1, false);
  cJQRect shown;
  constexpr uint32 kLook = 0x7F000004;
  owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
    if (m->type != kLook) return;
    cIJQWin* list = main->FindChildByID(kComboListID);
    if (!list) return;
    shown = list->GetAreaRef();
    const sint32 rowY = 60 + 30 + 2 * combo->GetFontRef()->GetLineHeight(0, 0) + 3;
    Click(120, rowY);
  };
  mgr->PostMessage(owner, kLook, 0, 0, 0);
  EXPECT_TRUE(combo->DropDown());
  EXPECT_EQ(shown.left, 110);
  EXPECT_EQ(shown.top, 90);
  EXPECT_EQ(shown.Width(), 100);
  EXPECT_EQ(combo->GetSelection(), 2);
  EXPECT_EQ(Changes(), 1u);
  owner->onMessage = nullptr;
}

TEST_F(Combo, StaysAliveWhileItsDropDownRunsAfterItsScreenCloses) {
  bool freed = false;
  cFreedCombo* combo = new cFreedCombo(&freed);
  combo->SetOwner(owner);
  combo->SetArea(20, 20, 120, 40);
  combo->InsertItem(cJQString("one"), -2, 0);
  ASSERT_TRUE(main->AddChild(combo));  // the main window holds the only reference
  constexpr uint32 kClose = 0x7F000002;
  bool freedInLoop = true;
  owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
    if (m->type != kClose) return;
    main->RemoveChild(combo);  // the screen lets go of it
    freedInLoop = freed;
    Push(WM_KEYDOWN, VK_ESCAPE, 0);
  };
  mgr->PostMessage(owner, kClose, 0, 0, 0);
  EXPECT_TRUE(combo->DropDown());
  EXPECT_FALSE(freedInLoop);
  EXPECT_TRUE(freed);
}

// Items that change while the list is down: the row the user picks names
// the item the list showed at that row, also after the owner removed,
// inserted or cleared items meanwhile.
TEST_F(Combo, ItemsChangedWhileTheListIsDown) {
  struct sCase {
    const char* name;
    std::function<void(cJQWinCombo*)> change;
    sint32 picked;  // row picked in the list once the change is made
    sint32 selection;
    const char* text;
    sint32 rows;  // rows the list shows after the change
  };
  const sCase cases[] = {
      {"first item removed", [](cJQWinCombo* c) { c->RemoveItem(0); }, 1, 1, "gamma", 3},
      {"two removed", [](cJQWinCombo* c) { c->RemoveItems(0, 2); }, 0, 0, "gamma", 2},
      {"item inserted before", [](cJQWinCombo* c) { c->InsertItem(cJQString("new"), 0, 0); }, 3, 3, "gamma", 5},
      {"item appended", [](cJQWinCombo* c) { c->InsertItem(cJQString("new"), -2, 0); }, 4, 4, "new", 5},
      {"all removed", [](cJQWinCombo* c) { c->RemoveAllItems(); }, 0, -1, "beta", 0},
  };
  constexpr uint32 kChange = 0x7F000003;
  for (const sCase& c : cases) {
    cJQRefPtr<cJQWinCombo> combo = Make({"alpha", "beta", "gamma", "delta"});
    combo->SetSelection(1, false);
    sint32 rows = -1;
    owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
      if (m->type != kChange) return;
      c.change(combo);
      cIJQWinListBox* list = nullptr;
      if (!main->GetChildAs(kComboListID, kIIDJQWinListBox, reinterpret_cast<void**>(&list)) || !list) return;
      rows = list->GetItemCount();
      list->Release();
      mgr->EndModal(list->GetWindow(), uint32(c.picked));
    };
    mgr->PostMessage(owner, kChange, 0, 0, 0);
    EXPECT_TRUE(combo->DropDown()) << c.name;
    EXPECT_EQ(rows, c.rows) << c.name;
    EXPECT_EQ(combo->GetSelection(), c.selection) << c.name;
    EXPECT_EQ(FieldText(combo), c.text) << c.name;
    owner->onMessage = nullptr;
    main->RemoveChild(combo);
    Deliver();
  }
}
