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

// ---- A reference model driven through the real input ------------------------------------------

namespace {

// The list's rules written plainly: rows by index, the selection (most
// recent first), the first shown row, and the notifications each step must
// post (selection, first row, press).
struct sTileModel {
  sint32 count = 0, top = 0, visible = kVisible;
  bool multi = false, plainReplaces = true;
  uint32 maxSelections = 0xFFFFFFFF;
  std::vector<sint32> selection;
  std::vector<sint32> selectNotes, topNotes, pressNotes;

  bool Selected(sint32 row) const { return std::find(selection.begin(), selection.end(), row) != selection.end(); }
  void SetTop(sint32 index) {
    if (index != top) topNotes.push_back(top);
    top = index;
  }
  void Select(sint32 row, bool select) {
    if (row < 0 || row >= count) {
      selection.clear();
      selectNotes.push_back(-1);
      return;
    }
    if (!multi) {
      selection.clear();
      if (select) selection.insert(selection.begin(), row);
    } else if (Selected(row)) {
      selection.erase(std::find(selection.begin(), selection.end(), row));
      if (select) selection.insert(selection.begin(), row);
    } else if (select) {
      selection.insert(selection.begin(), row);
      if (uint32(selection.size()) > maxSelections) selection.pop_back();
    }
    if (select) {
      if (row < top)
        SetTop(row);
      else if (row >= top + visible)
        SetTop(row - visible + 1);
    }
    selectNotes.push_back(row);
  }
  void Press(sint32 row, bool ctrl) {
    bool select = true;
    if (multi) {
      if (ctrl || !plainReplaces)
        select = !Selected(row);
      else
        selection.clear();
    }
    Select(row, select);
    pressNotes.push_back(row);
  }
  void Key(uint32 key, bool ctrl) {
    const bool replacing = !multi || (!ctrl && plainReplaces);
    const sint32 current = selection.empty() ? -1 : selection.front();
    auto pick = [&](sint32 target) {
      selection.clear();
      Select(target, true);
    };
    switch (key) {
      case kVkUp:
        if (current > 0) {
          if (replacing) selection.clear();
          Select(current - 1, true);
        }
        break;
      case kVkDown:
        if (current >= 0 && current < count - 1) {
          if (replacing) selection.clear();
          Select(current + 1, true);
        }
        break;
      case kVkPageUp:
        if (count > 0 && replacing) pick(std::max(current - visible, 0));
        break;
      case kVkPageDown:
        if (count > 0 && replacing) pick(std::min(current + visible, count - 1));
        break;
      case kVkHome:
      case kVkEnd:
        if (count > 0) {
          const sint32 target = key == kVkHome ? 0 : count - 1;
          if (replacing) {
            pick(target);
          } else if (count > visible) {
            if (target + visible <= count)
              SetTop(target);
            else if (target >= top + visible)
              SetTop(target - visible + 1);
          }
        }
        break;
    }
  }
  void Wheel(bool down) {
    if (down && count > visible && top < count - visible) SetTop(top + 1);
    if (!down && top > 0) SetTop(top - 1);
  }
  void Remove(sint32 row) {
    if (Selected(row)) selection.erase(std::find(selection.begin(), selection.end(), row));
    selectNotes.push_back(row);
    for (sint32& s : selection)
      if (s > row) --s;
    --count;
    if (count > visible && top >= count - visible)
      --top;
    else if (count <= visible)
      top = 0;
  }
  void RemoveAll() {
    selection.clear();
    selectNotes.push_back(-1);
    count = 0;
    top = 0;
  }
};

}  // namespace

// Seeded runs of clicks (plain and with Ctrl, on rows and below the last
// one), keys, the wheel, the scroll bar and rows added and removed while
// shown and selected, in single and multiple selection: after every step
// the control must agree with the model on the selection, the first shown
// row, the rows shown and where, what its parent was told, the scroll bar's
// position, and on the drawn frame (selected rows in their colour, nothing
// drawn outside the control).
TEST_F(TileView, SeededInputAgreesWithAReferenceModel) {
  constexpr uint32 kNormal = 0x00A000, kSelected = 0x0000B0, kClear = 0x000000;
  view->SetNormalRowColour(kNormal, true);
  view->SetSelectedRowColour(kSelected, true);
  view->SetScrollBar(true, false, nullptr, nullptr, nullptr, 2);
  ASSERT_TRUE(view->AddColumn(kWidth));
  const struct {
    bool multi, plainReplaces;
    uint32 maxSelections, seed;
  } runs[] = {{false, true, 0xFFFFFFFF, 1}, {false, true, 0xFFFFFFFF, 77}, {true, true, 3, 2},
              {true, false, 0xFFFFFFFF, 3}, {true, true, 0xFFFFFFFF, 99}};
  for (const auto& run : runs) {
    view->RemoveAllItems(false);
    view->SetMultiSelect(run.multi, run.plainReplaces);
    view->SetMaxSelections(run.maxSelections);
    Settle();
    sTileModel model;
    model.multi = run.multi;
    model.plainReplaces = run.plainReplaces;
    model.maxSelections = run.maxSelections;
    uint32 seed = run.seed, nextId = 1;
    auto rnd = [&seed](uint32 n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    Frame();
    for (sint32 step = 0; step < 300; ++step) {
      parent->got.clear();
      model.selectNotes.clear();
      model.topNotes.clear();
      model.pressNotes.clear();
      const uint32 what = rnd(12);
      std::string did;
      if (what <= 1 || model.count == 0) {
        const sint32 n = sint32(rnd(3)) + 1;
        for (sint32 k = 0; k < n; ++k) {
          const std::string text = "R" + std::to_string(nextId);
          ASSERT_TRUE(view->AddTextItemDefaultColours(cJQString(text.c_str()), nullptr, 0, nextId++));
          ++model.count;
        }
        did = "add " + std::to_string(n);
      } else if (what == 2) {
        const sint32 row = sint32(rnd(uint32(model.count)));
        ASSERT_TRUE(view->RemoveItem(row));
        model.Remove(row);
        did = "remove " + std::to_string(row);
      } else if (what == 3 && rnd(6) == 0) {
        view->RemoveAllItems(true);
        model.RemoveAll();
        did = "remove all";
      } else if (what <= 6) {
        // A click anywhere on the rows' area, edges included: on a row, or
        // below the last shown row.
        const sint32 dy = sint32(rnd(uint32(kVisible * kRow))), dx = sint32(rnd(uint32(kWidth)));
        const sint32 place = dy / kRow;
        const bool ctrl = run.multi && rnd(2) == 0;
        const nJQWin::LPARAM at = nJQWin::MAKELPARAM(kLeft + dx, kTop + dy);
        Push(nJQWin::WM_LBUTTONDOWN, nJQWin::MK_LBUTTON | (ctrl ? nJQWin::MK_CONTROL : 0), at);
        Push(nJQWin::WM_LBUTTONUP, ctrl ? nJQWin::MK_CONTROL : 0, at);
        Settle();
        if (model.top + place < model.count) model.Press(model.top + place, ctrl);
        did = "click " + std::to_string(dx) + "," + std::to_string(dy) + (ctrl ? " ctrl" : "");
      } else if (what <= 9) {
        const uint32 keys[] = {kVkUp, kVkDown, kVkPageUp, kVkPageDown, kVkHome, kVkEnd, kVkDown, kVkUp};
        const uint32 key = keys[rnd(8)];
        const bool ctrl = run.multi && rnd(3) == 0;
        mgr->SetFocus(view.get());
        if (ctrl) Push(nJQWin::WM_KEYDOWN, nJQWin::VK_CONTROL, 1);
        Push(nJQWin::WM_KEYDOWN, key, 1);
        Push(nJQWin::WM_KEYUP, key, 1);
        if (ctrl) Push(nJQWin::WM_KEYUP, nJQWin::VK_CONTROL, 1);
        Settle();
        model.Key(key, ctrl);
        did = "key " + std::to_string(key) + (ctrl ? " ctrl" : "");
      } else if (what == 10) {
        const bool down = rnd(3) != 0;
        Wheel(kLeft + 30, RowY(1), down ? -120 : 120);
        Settle();
        model.Wheel(down);
        did = down ? "wheel down" : "wheel up";
      } else {
        // The scroll bar moved by its user.
        cIJQWinScrollbar2* bar = view->GetScrollBar();
        if (!bar || !bar->GetWindow()->IsVisible()) continue;
        const sint32 value = sint32(rnd(uint32(model.count - model.visible + 1)));
        if (rnd(2) == 0) {
          bar->SetValue(value, true);
          Settle();
          model.SetTop(value);
          did = "bar " + std::to_string(value);
        } else {
          // A click on the bar's track, near one end or the other: the bar
          // moves as it does; the list must follow it.
          const cJQRect r = bar->GetWindow()->GetScreenAreaRef();
          const bool low = rnd(2) == 0;
          Click((r.left + r.right) / 2, low ? r.bottom - 3 : r.top + 3);
          Settle();
          sint32 moved = -1;
          bar->GetValue(&moved);
          model.SetTop(moved);
          did = low ? "bar track low" : "bar track high";
        }
      }
      Settle();
      Frame();
      SCOPED_TRACE(testing::Message() << "seed " << run.seed << " step " << step << ": " << did);
      ASSERT_EQ(view->GetItemCount(), model.count);
      ASSERT_EQ(Selection(), model.selection);
      ASSERT_EQ(view->GetTopIndex(), model.top);
      ASSERT_EQ(Notes(kMsgTileViewSelect), model.selectNotes);
      ASSERT_EQ(Notes(kMsgTileViewTopChanged), model.topNotes);
      ASSERT_EQ(Notes(kMsgTileViewItemLeftPress), model.pressNotes);
      if (cIJQWinScrollbar2* bar = view->GetScrollBar(); bar && bar->GetWindow()->IsVisible()) {
        sint32 value = -1;
        bar->GetValue(&value);
        ASSERT_EQ(value, model.top);
      }
      for (sint32 k = 0; k < model.count; ++k) {
        cKVTileViewItem* row = view->GetRow(k);
        const bool shown = k >= model.top && k < model.top + kVisible;
        ASSERT_EQ(row->GetID(), uint32(k));
        ASSERT_EQ(row->IsVisible(), shown) << "row " << k;
        ASSERT_EQ(row->IsSelected(), model.Selected(k)) << "row " << k;
        if (!shown) continue;
        ASSERT_EQ(row->GetTop(), (k - model.top) * kRow) << "row " << k;
        const sint32 y = kTop + (k - model.top) * kRow + kRow / 2;
        ASSERT_EQ(At(kLeft + kWidth - 4, y) & 0xFFFFFF, model.Selected(k) ? kSelected : kNormal) << "row " << k;
      }
      // Below the shown rows the control's own fill; below and beside the
      // control nothing.
      for (sint32 k = std::max(0, model.count - model.top); k < kVisible; ++k)
        ASSERT_EQ(At(kLeft + kWidth - 4, kTop + k * kRow + kRow / 2) & 0xFFFFFF, kFill) << "place " << k;
      ASSERT_EQ(view->GetHeight(), kRow * kVisible);
      ASSERT_EQ(InkBox(kClear, {0, kTop + kRow * kVisible, 320, 240}).left, INT_MAX);
      ASSERT_EQ(InkBox(kClear, {kLeft + view->GetWidth(), 0, 320, 240}).left, INT_MAX);
    }
  }
}

TEST_F(TileView, ScrollToItemRefusesRowsOutsideTheList) {
  Fill(10);
  Frame();
  ASSERT_TRUE(view->ScrollToItem(5));
  ASSERT_EQ(view->GetTopIndex(), 5);
  Settle();
  parent->got.clear();
  for (const sint32 row : {-1, -7, 10, 11}) {
    SCOPED_TRACE(row);
    EXPECT_FALSE(view->ScrollToItem(row));
    EXPECT_EQ(view->GetTopIndex(), 5);
  }
  Settle();
  EXPECT_TRUE(Notes(kMsgTileViewTopChanged).empty());
  Frame();
  for (sint32 k = 0; k < 10; ++k) EXPECT_EQ(view->GetRow(k)->IsVisible(), k >= 5 && k < 5 + kVisible) << k;
}

// Cells side by side: each cell's image or text lies inside its own column,
// placed by the column's alignment, and a row scrolled out of view leaves
// no ink behind.
TEST_F(TileView, CellsArePlacedInsideTheirColumnsByAlignment) {
  ASSERT_NE(font, nullptr);
  const uint32 frames[4] = {0xC0C0C0, 0xC0C0C0, 0xC0C0C0, 0xC0C0C0};
  const sint32 widths[3] = {40, 80, 80};
  const sint32 aligns[3] = {kTileAlignRight, kTileAlignCentre, kTileAlignRight};
  for (sint32 c = 0; c < 3; ++c) {
    ASSERT_TRUE(view->AddColumn(widths[c]));
    ASSERT_TRUE(view->SetColumnAlignment(c, aligns[c]));
  }
  auto strip = Strip(4, 16, 12, frames);
  for (uint32 k = 0; k < 6; ++k) {
    ASSERT_TRUE(view->AddImageItem(strip.get(), 0, k + 1));
    ASSERT_TRUE(view->AddTextCellDefaultColours(sint32(k), cJQString("mid"), nullptr, 0));
    ASSERT_TRUE(view->AddTextCellDefaultColours(sint32(k), cJQString("end"), nullptr, 0));
  }
  const sint32 midW = nJQWinText::Width(font, "mid"), endW = nJQWinText::Width(font, "end");
  for (const sint32 top : {0, 2}) {
    SCOPED_TRACE(top);
    view->SetTopIndex(top);
    Frame();
    for (sint32 shown = 0; shown < kVisible; ++shown) {
      SCOPED_TRACE(shown);
      const sint32 y0 = kTop + shown * kRow, y1 = y0 + kRow;
      sint32 x = kLeft;
      cJQRect boxes[3];
      for (sint32 c = 0; c < 3; ++c) {
        boxes[c] = InkBox(kFill, {x, y0, x + widths[c], y1});
        ASSERT_NE(boxes[c].left, INT_MAX) << "column " << c;
        x += widths[c];
      }
      EXPECT_EQ(boxes[0], (cJQRect{kLeft + 40 - 16, y0 + 4, kLeft + 40, y0 + 16}));
      const sint32 midLeft = kLeft + 40 + (80 - midW) / 2;
      EXPECT_NEAR(boxes[1].left, midLeft, 2);
      EXPECT_NEAR(boxes[1].right, midLeft + midW, 2);
      EXPECT_NEAR(boxes[2].right, kLeft + 200, 2);
      EXPECT_NEAR(boxes[2].left, kLeft + 200 - endW, 2);
    }
    EXPECT_EQ(InkBox(0x000000, {0, kTop + kVisible * kRow, 320, 240}).left, INT_MAX) << "nothing below the list";
  }
}

// Fewer rows shown while the list has rows: the rows past the new count are
// hidden at the next drawing (none is drawn below the shortened control) and
// the scroll bar comes up for the rows no longer shown; more rows shown
// again show them.
TEST_F(TileView, ChangingTheShownRowsPlacesTheRowsAgain) {
  view->SetNormalRowColour(0x00A000, true);
  Fill(3);
  Frame();
  ASSERT_EQ(view->GetScrollBar(), nullptr);
  view->SetVisibleRows(2);
  Frame();
  EXPECT_EQ(view->GetHeight(), 2 * kRow);
  for (sint32 k = 0; k < 3; ++k) EXPECT_EQ(view->GetRow(k)->IsVisible(), k < 2) << k;
  for (const sint32 x : {kLeft + 5, kLeft + kWidth / 2, kLeft + kWidth - 5})
    EXPECT_NE(At(x, kTop + 2 * kRow + kRow / 2) & 0xFFFFFF, 0x00A000u) << "no row below the control at " << x;
  cIJQWinScrollbar2* bar = view->GetScrollBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->GetWindow()->IsVisible());
  sint32 range = 0;
  bar->GetVisibleRange(&range);
  EXPECT_EQ(range, 2);
  EXPECT_EQ(bar->GetWindow()->GetHeight(), 2 * kRow);
  view->SetVisibleRows(kVisible);
  Frame();
  for (sint32 k = 0; k < 3; ++k) EXPECT_TRUE(view->GetRow(k)->IsVisible()) << k;
  EXPECT_FALSE(bar->GetWindow()->IsVisible());
}
