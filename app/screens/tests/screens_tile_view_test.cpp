// The tile view (the tool's list control) on the screens' UI stack: keys,
// clicks and the wheel pushed through the headless back end, notifications
// read from the parent, the click sound from a recording audio service, the
// sort (stable, with keys that may not decide), its own scroll bar, and rows
// and cells read back from drawn frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/screens/KVTileView.h"
#include "app/screens/tests/RecordingAudio.h"
#include "app/screens/tests/ScreensTestStack.h"
#include "framework/util/JQHash.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinValueCtrlsIf.h"

using namespace nUITest;
using namespace nScreensTest;

namespace {

constexpr uint32 kViewId = 0x55;
constexpr sint32 kLeft = 10, kTop = 10, kWidth = 200, kRow = 20, kVisible = 4;
constexpr uint32 kFill = 0x204060;
constexpr uint32 kVkPageUp = 0x21, kVkPageDown = 0x22, kVkEnd = 0x23, kVkHome = 0x24, kVkUp = 0x26, kVkDown = 0x28;

class TileView : public testing::Test, protected cScreensStack {
 protected:
  void SetUp() override {
    StartScreens(320, 240);
    if (HasFatalFailure()) return;
    font = UseFont(12);
    parent = Win(0x77, {0, 0, 320, 240}, main);
    view = static_cast<cKVTileView*>(static_cast<cIJQWin*>(KVNewTileView()));
    view->SetID(kViewId);
    view->SetArea(kLeft, kTop, kLeft + kWidth, kTop + 10);
    ASSERT_TRUE(parent->AddChild(view.get()));
    view->SetRowHeight(kRow);
    view->SetVisibleRows(kVisible);
    view->SetFillColor(uint8(kFill >> 16), uint8(kFill >> 8), uint8(kFill));
  }
  void TearDown() override {
    if (audio) {
      framework.UnregisterService(audio);
      audio->Release();
      audio = nullptr;
    }
    view = nullptr;
    parent = nullptr;
    StopScreens();
  }
  void Fill(sint32 count, sint32 width = kWidth) {
    if (view->GetColumnCount() == 0) {
      ASSERT_TRUE(view->AddColumn(width));
    }
    for (sint32 k = 0; k < count; ++k) {
      const std::string text = "Row " + std::to_string(k);
      ASSERT_TRUE(view->AddTextItemDefaultColours(cJQString(text.c_str()), nullptr, uint32(k), uint32(k + 1)));
    }
  }
  // The p3 words of the parent's Command notifications of one kind.
  std::vector<sint32> Notes(uint32 code) const {
    std::vector<sint32> out;
    for (const cJQWinMessage& m : parent->Of(kWinMsgCommand))
      if (uint32(m.p1) == code && uint32(m.p2) == kViewId) out.push_back(sint32(m.p3));
    return out;
  }
  void Settle() {
    Deliver();
    Deliver();
  }
  // The centre of a shown row on the client.
  sint32 RowY(sint32 shownIndex) const { return kTop + shownIndex * kRow + kRow / 2; }
  void Press(sint32 shownIndex, uint32 keys, bool right = false) {
    const sint32 x = kLeft + 30, y = RowY(shownIndex);
    Push(right ? nJQWin::WM_RBUTTONDOWN : nJQWin::WM_LBUTTONDOWN,
         keys | (right ? nJQWin::MK_RBUTTON : nJQWin::MK_LBUTTON), nJQWin::MAKELPARAM(x, y));
    Push(right ? nJQWin::WM_RBUTTONUP : nJQWin::WM_LBUTTONUP, keys, nJQWin::MAKELPARAM(x, y));
    Settle();
  }
  void Key(uint32 vk) {
    mgr->SetFocus(view.get());
    Push(nJQWin::WM_KEYDOWN, vk, 1);
    Settle();
  }
  std::vector<sint32> Selection() {
    std::vector<sint32> s;
    view->GetSelection(&s);
    return s;
  }
  std::vector<uint32> Ids() {
    std::vector<uint32> ids;
    for (sint32 k = 0; k < view->GetItemCount(); ++k) {
      uint32 id = 0;
      EXPECT_TRUE(view->GetItemId(k, &id));
      ids.push_back(id);
    }
    return ids;
  }
  void UseAudio() {
    audio = new cRecordingAudio();
    audio->AddRef();
    framework.RegisterService(audio);
  }

  cIJQFont* font = nullptr;
  cJQRefPtr<cLogWin> parent;
  cJQRefPtr<cKVTileView> view;
  cRecordingAudio* audio = nullptr;
};

}  // namespace

TEST_F(TileView, ClassAnswersBothInterfacesAndRefusesBadInput) {
  cIKVTileView* tile = nullptr;
  ASSERT_TRUE(view->QueryInterface(kIIDKVTileView, reinterpret_cast<void**>(&tile)));
  EXPECT_EQ(tile->GetWindow(), static_cast<cIJQWin*>(view.get()));
  tile->Release();
  EXPECT_EQ(view->GetHeight(), kRow * kVisible) << "a created control takes the rows' height";
  // No column: no row.
  EXPECT_FALSE(view->AddTextItemDefaultColours(cJQString("x"), nullptr, 0, 0));
  EXPECT_EQ(view->GetItemCount(), 0);
  // Columns must fit the width.
  EXPECT_TRUE(view->AddColumn(120));
  EXPECT_FALSE(view->AddColumn(81));
  EXPECT_TRUE(view->AddColumn(80));
  EXPECT_FALSE(view->SetColumnWidth(0, 121));
  EXPECT_FALSE(view->SetColumnWidth(2, 10));
  EXPECT_EQ(view->GetColumnWidth(0), 120);
  ASSERT_TRUE(view->AddTextItemDefaultColours(cJQString("a"), nullptr, 7, 42));
  ASSERT_TRUE(view->AddTextCellDefaultColours(0, cJQString("b"), nullptr, 8));
  EXPECT_FALSE(view->AddTextCellDefaultColours(0, cJQString("c"), nullptr, 9)) << "the row has all its cells";
  EXPECT_FALSE(view->AddTextCellDefaultColours(1, cJQString("c"), nullptr, 9)) << "no such row";
  cJQString text;
  EXPECT_FALSE(view->GetCellText(0, 2, text));
  EXPECT_FALSE(view->GetCellText(-1, 0, text));
  EXPECT_FALSE(view->RemoveItem(1));
  EXPECT_FALSE(view->SetItemEnabled(3, false));
  ASSERT_TRUE(view->GetCellText(0, 1, text));
  EXPECT_STREQ(text.ToChar(), "b");
  sint32 row = -1;
  EXPECT_TRUE(view->FindItemById(42, &row));
  EXPECT_EQ(row, 0);
  EXPECT_FALSE(view->FindItemById(43, &row));
  EXPECT_EQ(view->GetItemCount(), 1);
  // A row narrower than its first column (the padding grew after the column
  // was added) refuses the cell, and the row leaves the control again.
  view->RemoveAllColumns();
  view->SetHPadding(20);
  ASSERT_TRUE(view->AddColumn(160));
  view->SetHPadding(30);
  EXPECT_FALSE(view->AddTextItemDefaultColours(cJQString("wide"), nullptr, 0, 0)) << "the cell does not fit the row";
  EXPECT_EQ(view->GetItemCount(), 1);
  EXPECT_EQ(view->GetChildCount(), 1u) << "the refused row left the children";
}

TEST_F(TileView, KeysWithNothingSelected) {
  const struct {
    sint32 rows;
    uint32 key;
    sint32 selected, top;
  } cases[] = {
      {10, kVkDown, -1, 0}, {10, kVkUp, -1, 0},     {10, kVkPageDown, kVisible - 1, 0}, {2, kVkPageDown, 1, 0},
      {10, kVkPageUp, 0, 0}, {10, kVkHome, 0, 0},   {10, kVkEnd, 9, 10 - kVisible},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rows " << c.rows << " key " << std::hex << c.key);
    view->RemoveAllItems(false);
    view->RemoveAllColumns();
    Fill(c.rows);
    Frame();
    parent->got.clear();
    Key(c.key);
    EXPECT_EQ(view->GetSelected(), c.selected);
    EXPECT_EQ(view->GetTopIndex(), c.top);
    EXPECT_EQ(Notes(kMsgTileViewSelect).size(), c.selected < 0 ? 0u : 1u);
  }
  // Down and up move the selection; any other key goes to the owner.
  Key(kVkUp);
  EXPECT_EQ(view->GetSelected(), 8);
  Key(kVkDown);
  EXPECT_EQ(view->GetSelected(), 9);
  parent->got.clear();
  Key('A');
  ASSERT_EQ(parent->Of(kWinMsgKeyDown).size(), 1u);
  EXPECT_EQ(uint32(parent->Of(kWinMsgKeyDown)[0].p1), uint32('A'));
}

TEST_F(TileView, CtrlClicksWithALimitOfTwoKeepTheTwoLatest) {
  Fill(6);
  view->SetMultiSelect(true, true);
  view->SetMaxSelections(2);
  Frame();
  for (sint32 row : {1, 2, 3}) Press(row, nJQWin::MK_CONTROL);
  EXPECT_EQ(Selection(), (std::vector<sint32>{3, 2}));
  EXPECT_EQ(view->GetSelected(), 3);
  EXPECT_FALSE(view->GetRow(1)->IsSelected());
  EXPECT_TRUE(view->GetRow(2)->IsSelected());
  EXPECT_TRUE(view->GetRow(3)->IsSelected());
  EXPECT_EQ(Notes(kMsgTileViewItemLeftPress), (std::vector<sint32>{1, 2, 3}));
  // A plain click replaces the selection.
  Press(0, 0);
  EXPECT_EQ(Selection(), std::vector<sint32>{0});
  EXPECT_FALSE(view->GetRow(3)->IsSelected());
}

TEST_F(TileView, ACtrlClickDeselectsAndStillNotifies) {
  Fill(4);
  view->SetMultiSelect(true, true);
  Frame();
  Press(1, nJQWin::MK_CONTROL);
  Press(2, nJQWin::MK_CONTROL);
  parent->got.clear();
  Press(1, nJQWin::MK_CONTROL);
  EXPECT_EQ(Selection(), std::vector<sint32>{2});
  EXPECT_FALSE(view->GetRow(1)->IsSelected());
  EXPECT_EQ(Notes(kMsgTileViewSelect), std::vector<sint32>{1});
  EXPECT_EQ(Notes(kMsgTileViewItemLeftPress), std::vector<sint32>{1});
  // A right press is forwarded as such.
  Press(3, 0, true);
  EXPECT_EQ(Notes(kMsgTileViewItemRightPress), std::vector<sint32>{3});
}

// ---- Presses and modal windows ----------------------------------------------------------------

namespace {

// A window that posts a command {1, its id} to its owner at a left release,
// as a button does.
cJQRefPtr<cLogWin> PostingButton(cIJQWinMgr* mgr, uint32 id, cJQRect area, cIJQWin* parent) {
  cJQRefPtr<cLogWin> button(new cLogWin(id, area));
  EXPECT_TRUE(parent->AddChild(button));
  button->onMessage = [mgr, parent](cLogWin* self, cJQWinMessage* m) {
    if (m->type == kWinMsgMouseUpL) mgr->PostMessage(parent, kWinMsgCommand, 1, self->GetID(), 0);
  };
  return button;
}

constexpr uint32 kOpenButton = 0x61, kDialogButton = 0x62, kPoke = 0x7F000001;

}  // namespace

// All the input of a frame is routed before the posted messages are
// delivered: a click on a row right after the click that opens a dialog (on
// Delete, say) has already posted its press when the dialog shows. That press
// must not change the list's selection behind the dialog nor tell the screen
// of it; once the dialog has closed the list takes presses again.
TEST_F(TileView, APressTakenBeforeADialogShowedDoesNotReachTheListBehindIt) {
  Fill(6);
  Frame();
  auto open = PostingButton(mgr, kOpenButton, {250, 10, 300, 30}, parent.get());
  for (const bool adopted : {false, true}) {
    SCOPED_TRACE(adopted ? "adopted dialog" : "dialog inside the screen");
    view->DeselectAll();
    cJQRefPtr<cLogWin> dialog(new cLogWin(0x88, {220, 100, 310, 200}));
    if (!adopted) {
      ASSERT_TRUE(parent->AddChild(dialog));
    }
    auto ok = PostingButton(mgr, kDialogButton, {5, 5, 40, 25}, dialog.get());
    uint32 result = 0;
    sint32 selectedDuringDialog = -2;
    parent->onMessage = [&](cLogWin*, cJQWinMessage* m) {
      if (m->type != kWinMsgCommand || uint32(m->p2) != kOpenButton) return;
      mgr->PostMessage(dialog.get(), kPoke, 0, 0, 0);
      result = mgr->DoModal(dialog.get());
    };
    dialog->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
      if (m->type == kPoke) {
        Click(240, 115);  // the dialog's own button
      } else if (m->type == kWinMsgCommand && uint32(m->p2) == kDialogButton) {
        selectedDuringDialog = view->GetSelected();
        mgr->EndModal(self, 7);
      }
    };
    parent->got.clear();
    Click(270, 20);
    Click(kLeft + 30, RowY(1));
    Pump();  // the whole frame's input first, as the main loop takes it
    Tick();
    Pump();
    Tick();
    Tick();
    EXPECT_EQ(result, 7u);
    EXPECT_EQ(mgr->GetModalDepth(), 0);
    EXPECT_EQ(selectedDuringDialog, -1);
    EXPECT_EQ(view->GetSelected(), -1);
    EXPECT_FALSE(view->GetRow(1)->IsSelected());
    EXPECT_TRUE(Notes(kMsgTileViewSelect).empty());
    EXPECT_TRUE(Notes(kMsgTileViewItemLeftPress).empty());
    parent->onMessage = nullptr;
    dialog->onMessage = nullptr;
    if (cIJQWin* host = dialog->GetParent()) host->RemoveChild(dialog);
    // With the dialog gone the list works as before.
    Press(2, 0);
    EXPECT_EQ(view->GetSelected(), 2);
    EXPECT_EQ(Notes(kMsgTileViewItemLeftPress), std::vector<sint32>{2});
  }
}

// A list inside a dialog takes its presses while the dialog runs; while a
// message box of that dialog is up, a press taken before the box showed does
// not reach it, and after the box it works again.
TEST_F(TileView, AListInADialogTakesPressesButNotWhileItsMessageBoxIsUp) {
  cJQRefPtr<cLogWin> dialog = Win(0x88, {0, 0, 320, 240}, main);
  ASSERT_TRUE(parent->RemoveChild(view.get()));
  ASSERT_TRUE(dialog->AddChild(view.get()));
  Fill(6);
  Frame();
  auto open = PostingButton(mgr, kOpenButton, {250, 10, 300, 30}, dialog.get());
  cJQRefPtr<cLogWin> box(new cLogWin(0x99, {220, 100, 310, 200}));
  ASSERT_TRUE(dialog->AddChild(box));
  auto ok = PostingButton(mgr, kDialogButton, {5, 5, 40, 25}, box.get());
  auto notes = [&](uint32 code) {
    std::vector<sint32> out;
    for (const cJQWinMessage& m : dialog->Of(kWinMsgCommand))
      if (uint32(m.p1) == code && uint32(m.p2) == kViewId) out.push_back(sint32(m.p3));
    return out;
  };
  uint32 boxResult = 0;
  sint32 selectedDuringBox = -2, step = 0;
  dialog->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
    if (m->type == kPoke) {
      if (step == 0) {
        Click(kLeft + 30, RowY(3));  // a press in the dialog's list
      } else {        // the box's button, then a row of the dialog's list, in one frame
        Click(270, 20);
        Click(kLeft + 30, RowY(1));
      }
      return;
    }
    if (m->type != kWinMsgCommand) return;
    if (uint32(m->p2) == kViewId && uint32(m->p1) == kMsgTileViewItemLeftPress) {
      if (++step == 1) {
        mgr->PostMessage(self, kPoke, 0, 0, 0);
      } else {
        mgr->EndModal(self, 5);
      }
    } else if (uint32(m->p2) == kOpenButton) {
      mgr->PostMessage(box.get(), kPoke, 0, 0, 0);
      boxResult = mgr->DoModal(box.get());
      Click(kLeft + 30, RowY(2));  // the list again, the box gone
    }
  };
  box->onMessage = [&](cLogWin* self, cJQWinMessage* m) {
    if (m->type == kPoke) {
      Click(240, 115);
    } else if (m->type == kWinMsgCommand && uint32(m->p2) == kDialogButton) {
      selectedDuringBox = view->GetSelected();
      mgr->EndModal(self, 8);
    }
  };
  mgr->PostMessage(dialog.get(), kPoke, 0, 0, 0);
  EXPECT_EQ(mgr->DoModal(dialog.get()), 5u);
  EXPECT_EQ(boxResult, 8u);
  EXPECT_EQ(selectedDuringBox, 3);
  EXPECT_EQ(view->GetSelected(), 2);
  EXPECT_FALSE(view->GetRow(1)->IsSelected());
  EXPECT_EQ(notes(kMsgTileViewItemLeftPress), (std::vector<sint32>{3, 2}));
  EXPECT_EQ(notes(kMsgTileViewSelect), (std::vector<sint32>{3, 2}));
  dialog->onMessage = nullptr;
  box->onMessage = nullptr;
}

TEST_F(TileView, TheClickSoundOnlyOnAChange) {
  EXPECT_EQ(HashStringCRC24("ui_secondary_button", false) | 0xFF000000u, kTileViewClickSound);
  Fill(5);
  Frame();
  // Without an audio service the selection still changes.
  EXPECT_TRUE(view->Select(0, true, false, true));
  EXPECT_EQ(view->GetSelected(), 0);
  UseAudio();
  const std::array<uint32, 5> click{kSoundRequestPlay, kTileViewClickSound, 0, 0, 0};
  const struct {
    sint32 row;
    bool select, sound;
    size_t posts;
  } steps[] = {
      {0, true, true, 0},   // already selected
      {2, true, false, 0},  // no sound asked
      {3, true, true, 1},   // a change
      {3, true, true, 1},   // the same again
      {3, false, true, 2},  // deselecting is a change
      {3, false, true, 2},
  };
  for (const auto& s : steps) {
    view->Select(s.row, s.select, false, s.sound);
    EXPECT_EQ(audio->posts.size(), s.posts) << "row " << s.row << " select " << s.select;
  }
  for (const auto& p : audio->posts) EXPECT_EQ(p, click);
  // A click on the selected row is no change; on another row it is.
  view->Select(1, true, false, false);
  Press(1, 0);
  EXPECT_EQ(audio->posts.size(), 2u);
  Press(2, 0);
  EXPECT_EQ(audio->posts.size(), 3u);
  EXPECT_EQ(view->GetSelected(), 2);
}

TEST_F(TileView, RemovingTheSelectedLastRowOfAScrolledList) {
  Fill(10);
  ASSERT_TRUE(view->Select(9, true, true, false));
  EXPECT_EQ(view->GetTopIndex(), 6);
  Settle();
  EXPECT_EQ(Notes(kMsgTileViewTopChanged), std::vector<sint32>{0});
  parent->got.clear();
  ASSERT_TRUE(view->RemoveItem(9));
  Settle();
  EXPECT_EQ(view->GetItemCount(), 9);
  EXPECT_EQ(view->GetTopIndex(), 5);
  EXPECT_TRUE(Notes(kMsgTileViewTopChanged).empty());
  EXPECT_EQ(Notes(kMsgTileViewSelect), std::vector<sint32>{9});
  EXPECT_EQ(view->GetSelected(), -1);
  sint32 value = -1;
  ASSERT_NE(view->GetScrollBar(), nullptr);
  view->GetScrollBar()->GetValue(&value);
  EXPECT_EQ(value, 5);
  // Later rows, ids and selected rows move down with a removal in the middle.
  view->SetMultiSelect(true, true);
  view->Select(7, true, false, false);
  ASSERT_TRUE(view->RemoveItem(2));
  EXPECT_EQ(view->GetSelected(), 6);
  sint32 row = -1;
  ASSERT_TRUE(view->FindItemById(8, &row));
  EXPECT_EQ(row, 6);
  EXPECT_FALSE(view->FindItemById(3, &row));
  EXPECT_EQ(view->GetRow(6)->GetID(), 6u);
  // With single selection too: removing another row keeps the selected one
  // selected, under its new index.
  view->SetMultiSelect(false, true);
  ASSERT_TRUE(view->Select(4, true, false, false));
  ASSERT_TRUE(view->FindItemById(6, &row));
  ASSERT_EQ(row, 4);
  ASSERT_TRUE(view->RemoveItem(0));
  EXPECT_EQ(Selection(), std::vector<sint32>{3});
  EXPECT_TRUE(view->GetRow(3)->IsSelected());
  uint32 id = 0;
  ASSERT_TRUE(view->GetItemId(3, &id));
  EXPECT_EQ(id, 6u);
  ASSERT_TRUE(view->RemoveItem(5));
  EXPECT_EQ(view->GetSelected(), 3);
  // Removing the selected row itself leaves nothing selected.
  ASSERT_TRUE(view->RemoveItem(3));
  EXPECT_EQ(view->GetSelected(), -1);
  for (sint32 k = 0; k < view->GetItemCount(); ++k) EXPECT_FALSE(view->GetRow(k)->IsSelected()) << k;
}

TEST_F(TileView, TheFirstRowPastTheVisibleOnesMakesTheScrollBar) {
  view->SetScrollBar(true, false, nullptr, nullptr, nullptr, 3);
  Fill(kVisible);
  EXPECT_EQ(view->GetScrollBar(), nullptr);
  EXPECT_EQ(view->GetWidth(), kWidth);
  Fill(1);
  cIJQWinScrollbar2* bar = view->GetScrollBar();
  ASSERT_NE(bar, nullptr);
  const sint32 barWidth = bar->GetWindow()->GetWidth();
  EXPECT_GT(barWidth, 0);
  EXPECT_EQ(view->GetWidth(), kWidth + barWidth + 3);
  EXPECT_EQ(bar->GetWindow()->GetLeft(), view->GetWidth() - barWidth);
  EXPECT_EQ(bar->GetWindow()->GetHeight(), kRow * kVisible);
  EXPECT_EQ(bar->GetWindow()->GetID(), kTileViewScrollBarId);
  for (sint32 k = 0; k < view->GetItemCount(); ++k) EXPECT_EQ(view->GetRow(k)->GetWidth(), kWidth) << k;
  sint32 max = 0, range = 0;
  bar->GetMax(&max);
  bar->GetVisibleRange(&range);
  EXPECT_EQ(max, kVisible + 1);
  EXPECT_EQ(range, kVisible);
  // The wheel over a row scrolls; the bar follows; the parent hears of it.
  Frame();
  parent->got.clear();
  Wheel(kLeft + 30, RowY(1), -120);
  Settle();
  EXPECT_EQ(view->GetTopIndex(), 1);
  sint32 value = 0;
  bar->GetValue(&value);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(Notes(kMsgTileViewTopChanged), std::vector<sint32>{0});
  Wheel(kLeft + 30, RowY(1), -120);
  Settle();
  EXPECT_EQ(view->GetTopIndex(), 1) << "the last row is shown";
  // The bar moved by its user scrolls the list.
  bar->SetValue(0, true);
  EXPECT_EQ(view->GetTopIndex(), 0);
  // Placing shows exactly the visible rows.
  Frame();
  for (sint32 k = 0; k < view->GetItemCount(); ++k) EXPECT_EQ(view->GetRow(k)->IsVisible(), k < kVisible) << k;
  // Emptied, the list hides its bar.
  view->RemoveAllItems(true);
  EXPECT_FALSE(bar->GetWindow()->IsVisible());
  EXPECT_EQ(view->GetTopIndex(), 0);
}

// ---- Sorting ----------------------------------------------------------------------------------

namespace {

// Rock (0), paper (1), scissors (2): each beats one and loses to the other,
// so the order goes round in a circle.
sint8 RockPaperScissors(uint32 a, uint32 b, uint32, uint32, bool) {
  if (a == b) return 0;
  return (b + 3 - a) % 3 == 1 ? -1 : 1;  // the one that loses goes first
}

}  // namespace

TEST_F(TileView, TiesKeepTheirOrderAndEmptyTextsNeverDecide) {
  const char* texts[] = {"pear", "Apple", "apple", "APPLE", "banana"};
  ASSERT_TRUE(view->AddColumn(100));
  for (uint32 k = 0; k < 5; ++k) ASSERT_TRUE(view->AddTextItemDefaultColours(cJQString(texts[k]), nullptr, 0, k + 1));
  view->GetRow(2)->SetSelected(true);
  view->AddSortKey(0, true, nullptr);
  view->Sort();
  EXPECT_EQ(Ids(), (std::vector<uint32>{2, 3, 4, 5, 1}));
  EXPECT_EQ(Selection(), std::vector<sint32>{1}) << "the selection follows its row";
  sint32 row = -1;
  ASSERT_TRUE(view->FindItemById(1, &row));
  EXPECT_EQ(row, 4);
  view->RemoveAllSortKeys();
  view->AddSortKey(0, false, nullptr);
  view->Sort();
  EXPECT_EQ(Ids(), (std::vector<uint32>{1, 5, 2, 3, 4}));
  // An id given twice finds the later of its rows after a sort.
  ASSERT_TRUE(view->AddTextItemDefaultColours(cJQString("cherry"), nullptr, 0, 5));
  view->Sort();
  EXPECT_EQ(Ids(), (std::vector<uint32>{1, 5, 5, 2, 3, 4}));
  ASSERT_TRUE(view->FindItemById(5, &row));
  EXPECT_EQ(row, 2);
  ASSERT_TRUE(view->FindItemById(4, &row));
  EXPECT_EQ(row, 5);

  // Two rows with a first key that cannot decide: the second key decides, or
  // the rows stay as they are.
  const struct {
    const char *a0, *a1, *b0, *b1;
    bool firstUp;
    std::vector<uint32> ids;
  } cases[] = {
      {"", "z", "", "y", true, {2, 1}},     {"", "y", "", "z", true, {1, 2}},
      {"", "z", "a", "y", true, {2, 1}},    {"b", "", "a", "", true, {2, 1}},
      {"b", "", "", "", false, {1, 2}},     {"", "", "a", "", true, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.a0 << "\" \"" << c.a1 << "\" / \"" << c.b0 << "\" \"" << c.b1 << '"');
    view->RemoveAllItems(false);
    view->RemoveAllColumns();
    view->RemoveAllSortKeys();
    ASSERT_TRUE(view->AddColumn(50));
    ASSERT_TRUE(view->AddColumn(50));
    ASSERT_TRUE(view->AddTextItemDefaultColours(cJQString(c.a0), nullptr, 0, 1));
    ASSERT_TRUE(view->AddTextCellDefaultColours(0, cJQString(c.a1), nullptr, 0));
    ASSERT_TRUE(view->AddTextItemDefaultColours(cJQString(c.b0), nullptr, 0, 2));
    ASSERT_TRUE(view->AddTextCellDefaultColours(1, cJQString(c.b1), nullptr, 0));
    view->AddSortKey(0, c.firstUp, nullptr);
    view->AddSortKey(1, true, nullptr);
    view->Sort();
    EXPECT_EQ(Ids(), c.ids);
  }
}

TEST_F(TileView, ACircularComparisonLeavesEveryRowOnce) {
  ASSERT_TRUE(view->AddColumn(100));
  constexpr uint32 kCount = 600;
  uint32 seed = 12345;
  for (uint32 k = 0; k < kCount; ++k) {
    seed = seed * 1103515245u + 12345u;
    ASSERT_TRUE(view->AddTextItemDefaultColours(cJQString("x"), nullptr, (seed >> 16) % 3, k + 1));
  }
  // A key on a column the rows do not have is skipped.
  view->AddSortKey(3, true, &RockPaperScissors);
  view->AddSortKey(0, true, &RockPaperScissors);
  auto everyRowOnce = [&]() {
    ASSERT_EQ(view->GetItemCount(), sint32(kCount));
    std::vector<uint32> ids = Ids();
    std::sort(ids.begin(), ids.end());
    for (uint32 k = 0; k < kCount; ++k) ASSERT_EQ(ids[k], k + 1);
    for (sint32 k = 0; k < sint32(kCount); ++k) {
      uint32 id = 0;
      view->GetItemId(k, &id);
      sint32 row = -1;
      ASSERT_TRUE(view->FindItemById(id, &row));
      EXPECT_EQ(row, k);
      EXPECT_EQ(view->GetRow(k)->GetID(), uint32(k));
    }
  };
  view->Sort();
  everyRowOnce();
  // Texts with empty ones among them: an empty text ties with every text,
  // while the others order each other.
  const char* texts[] = {"c", "", "B", "", "a"};
  for (uint32 k = 0; k < kCount; ++k) ASSERT_TRUE(view->SetCellText(sint32(k), 0, cJQString(texts[k % 5])));
  view->RemoveAllSortKeys();
  view->AddSortKey(0, true, nullptr);
  view->Sort();
  everyRowOnce();
}

TEST_F(TileView, AdditionsSortOnceAtTheNextDrawing) {
  ASSERT_TRUE(view->AddColumn(100));
  view->AddSortKey(0, true, nullptr);
  for (const char* t : {"cherry", "apple", "banana"})
    ASSERT_TRUE(view->AddTextItemDefaultColours(cJQString(t), nullptr, 0, 0));
  cJQString first;
  view->GetCellText(0, 0, first);
  EXPECT_STREQ(first.ToChar(), "cherry");
  EXPECT_TRUE(view->IsSortPending());
  Frame();
  EXPECT_FALSE(view->IsSortPending());
  EXPECT_FALSE(view->IsLayoutPending());
  view->GetCellText(0, 0, first);
  EXPECT_STREQ(first.ToChar(), "apple");
  EXPECT_EQ(view->GetRow(0)->GetTop(), 0);
  EXPECT_EQ(view->GetRow(2)->GetTop(), 2 * kRow);
}

// ---- Drawing ----------------------------------------------------------------------------------

TEST_F(TileView, AnImageCellShowsTheFrameOfTheRowsStateCentred) {
  const uint32 frames[4] = {0x102030, 0xC01010, 0x10C010, 0x1010C0};
  ASSERT_TRUE(view->AddColumn(20));
  ASSERT_TRUE(view->AddImageItem(Strip(4, 16, 16, frames).get(), 0, 1));
  ASSERT_TRUE(view->AddImageItem(Strip(4, 25, 16, frames).get(), 0, 2));  // frames wider than the cell
  const struct {
    bool selected, enabled;
    uint32 colour;
  } states[] = {{false, true, frames[0]}, {true, true, frames[1]}, {true, false, frames[3]}};
  for (const auto& s : states) {
    view->GetRow(0)->SetSelected(s.selected);
    view->SetItemEnabled(0, s.enabled);
    Frame();
    EXPECT_EQ(InkBox(kFill, {kLeft, kTop, kLeft + kWidth, kTop + kRow}),
              (cJQRect{kLeft, kTop + 2, kLeft + 16, kTop + 18}));
    EXPECT_EQ(At(kLeft + 8, kTop + 10) & 0xFFFFFF, s.colour);
    EXPECT_EQ(InkBox(kFill, {kLeft, kTop + kRow, kLeft + kWidth, kTop + 2 * kRow}).left, INT_MAX)
        << "the wide strip is not drawn";
  }
}

TEST_F(TileView, ALongTextShortenedWithTheEllipsisShowsWholeWhenWidened) {
  ASSERT_NE(font, nullptr);
  const char* name = "A rather long picture name.png";
  ASSERT_TRUE(view->AddColumn(60));
  ASSERT_TRUE(view->AddTextItemDefaultColours(cJQString(name), nullptr, 0, 1));
  const cKVTileViewItem::sCell* cell = view->GetRow(0)->GetCell(0);
  ASSERT_NE(cell, nullptr);
  const std::string shown = cell->displayText.ToChar();
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
  EXPECT_LE(nJQWinText::Width(font, shown.c_str()), 60);
  Frame();
  const cJQRect narrow = InkBox(kFill, {kLeft, kTop, kLeft + kWidth, kTop + kRow});
  EXPECT_LE(narrow.right, kLeft + 60);
  ASSERT_TRUE(view->SetColumnWidth(0, kWidth));
  EXPECT_STREQ(view->GetRow(0)->GetCell(0)->displayText.ToChar(), name);
  Frame();
  const cJQRect wide = InkBox(kFill, {kLeft, kTop, kLeft + kWidth, kTop + kRow});
  EXPECT_GT(wide.right, kLeft + 60);
  EXPECT_NEAR(wide.right - wide.left, nJQWinText::Width(font, name), 3) << "the whole text is drawn";
  // The ink is the default normal text colour, centred vertically.
  EXPECT_GE(wide.top, kTop + (kRow - nJQWinText::LineHeight(font)) / 2);
  cJQString full;
  view->GetCellText(0, 0, full);
  EXPECT_STREQ(full.ToChar(), name);
}

TEST_F(TileView, RowBackgroundsByStateWithTheNormalOnesInset) {
  constexpr uint32 kNormal = 0x00A000, kSelected = 0x0000B0, kDisabled = 0xB00000, kHigh = 0xA0A000;
  view->SetNormalRowColour(kNormal, true);
  view->SetSelectedRowColour(kSelected, true);
  view->SetDisabledRowColour(kDisabled, true);
  view->SetHighlightedRowColour(kHigh, true);
  ASSERT_TRUE(view->AddColumn(kWidth));
  ASSERT_TRUE(view->AddImageItem(nullptr, 0, 1));
  ASSERT_TRUE(view->AddImageItem(nullptr, 0, 2));
  const struct {
    bool selected, enabled;
    uint32 colour;
  } states[] = {
      {false, true, kNormal}, {true, true, kSelected}, {false, false, kDisabled}, {true, false, kDisabled}};
  const sint32 x = kLeft + kWidth / 2;
  for (const auto& s : states) {
    SCOPED_TRACE(testing::Message() << "selected " << s.selected << " enabled " << s.enabled);
    view->GetRow(0)->SetSelected(s.selected);
    view->SetItemEnabled(0, s.enabled);
    Frame();
    EXPECT_EQ(At(x, kTop) & 0xFFFFFF, kFill) << "one pixel inset at the top";
    EXPECT_EQ(At(x, kTop + 1) & 0xFFFFFF, s.colour);
    EXPECT_EQ(At(x, kTop + kRow - 2) & 0xFFFFFF, s.colour);
    EXPECT_EQ(At(x, kTop + kRow - 1) & 0xFFFFFF, kFill) << "and at the bottom";
    EXPECT_EQ(At(x, kTop + kRow + 5) & 0xFFFFFF, kNormal) << "the other row";
  }
  // The mouse over a row highlights it.
  Move(x, kTop + kRow + 5);
  Settle();
  Frame();
  EXPECT_EQ(At(x, kTop + kRow + 5) & 0xFFFFFF, kHigh);
}
