// The pie menu: layouts for 3 and 10 items (compass points and stacked
// labels), hit tests by label, by angle and in the centre, hot-item clamping
// (and none without items), and the menu run modally through synthetic
// input: press-drag-release, a second click, a release in the centre, the
// shift away from the parent's edge, the cancel distance, Escape; and the
// menu kept alive while its loop runs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinPieMenu.h"
#include "ui/tests/support/UIListFixture.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

// Measures every item 20 x 10 and the caption 10 x 10; draws nothing itself
// unless told to, and counts the hooks.
class cFixedDraw : public cIJQWinPieMenuOwnerDraw {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out || (iid != kIIDJQWinPieMenuOwnerDraw && iid != kIIDJQUnknown)) return false;
    *out = static_cast<cIJQWinPieMenuOwnerDraw*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }
  bool MeasureItem(cIJQWinPieMenu*, sint32, const sJQWinPieItem&, cJQRect* out) override {
    if (!measure) return false;
    *out = {0, 0, 20, 10};
    return true;
  }
  bool MeasureCaption(cIJQWinPieMenu*, const cIJQString&, cJQRect* out) override {
    if (!measure) return false;
    *out = {0, 0, 10, 10};
    return true;
  }
  bool DrawItem(cIJQWinPieMenu*, sint32, const cIJQString&, sint32, sint32, sint32, sint32, uint32, uint32) override {
    ++drawItems;
    return false;
  }
  void GetItemTextOffset(cIJQWinPieMenu*, sint32, const sJQWinPieItem&, sint32*, sint32*) override {}
  void AfterDrawItem(cIJQWinPieMenu*, sint32, const cIJQString&, sint32, sint32, sint32, sint32, uint32,
                     uint32) override {
    ++afterItems;
  }
  bool DrawCaption(cIJQWinPieMenu*, const cIJQString&, sint32, sint32, sint32, sint32, uint32, uint32) override {
    ++drawCaptions;
    return false;
  }
  void GetCaptionTextOffset(cIJQWinPieMenu*, const sJQWinPieItem*, sint32*, sint32*) override {}
  void AfterDrawCaption(cIJQWinPieMenu*, const cIJQString&, sint32, sint32, sint32, sint32, uint32, uint32) override {}

  uint32 refs = 1;
  bool measure = true;
  int drawItems = 0, afterItems = 0, drawCaptions = 0;
};

class cFreedPie : public cJQWinPieMenu {
 public:
  explicit cFreedPie(bool* freed) : mpFreed(freed) {}
  ~cFreedPie() override {
    if (mpFreed) *mpFreed = true;
  }

 private:
  bool* mpFreed;
};

class Pie : public cListFixture {
 protected:
  cJQRefPtr<cJQWinPieMenu> Make(sint32 items) {
    cJQRefPtr<cJQWinPieMenu> menu(new cJQWinPieMenu());
    menu->SetOwner(owner);
    menu->SetOwnerDraw(&hooks);
    for (sint32 i = 0; i < items; ++i) menu->AddItem(cJQString(("item " + std::to_string(i)).c_str()), nullptr);
    EXPECT_TRUE(main->AddChild(menu));
    return menu;
  }
  std::vector<sint64> Notes(uint32 code) const {
    std::vector<sint64> out;
    for (const cJQWinMessage& m : owner->Of(kWinMsgCommand))
      if (uint32(m.p1) == code) out.push_back(sint64(m.p2));
    return out;
  }
  cFixedDraw hooks;
};

constexpr float32 kPi = 3.1415927f;

}  // namespace

TEST_F(Pie, LayoutOfThreeAndTenItems) {
  cJQRefPtr<cJQWinPieMenu> three = Make(3);
  three->Layout();
  EXPECT_EQ(three->GetSectorCount(), 4);
  // Centre box 16 x 16 (no image, margin 8), caption 10 x 10; labels at
  // north, east and south; the box grown by 4 and shifted to 0, 0.
  EXPECT_EQ(three->GetMenuWidth(), 78);
  EXPECT_EQ(three->GetMenuHeight(), 108);
  const sint32 ox = three->GetCentreOffsetX(), oy = three->GetCentreOffsetY();
  EXPECT_EQ(ox, 14);
  EXPECT_EQ(oy, 54);
  struct sLabel {
    sint32 x, y;
    float32 angle;
  } expected3[] = {{-10, -50, kPi / 2}, {40, -5, 0.0f}, {-10, 40, 3 * kPi / 2}};
  for (sint32 i = 0; i < 3; ++i) {
    const sJQWinPieItem* item = three->GetItemRecord(i);
    EXPECT_EQ(item->x - ox, expected3[i].x) << i;
    EXPECT_EQ(item->y - oy, expected3[i].y) << i;
    EXPECT_NEAR(item->angle, expected3[i].angle, 1e-5) << i;
  }
  EXPECT_EQ(three->GetInnerRadius(), 8);
  // Hit tests: the label first, then the angle; the west sector and the
  // centre hit nothing.
  struct sHit {
    sint32 dx, dy, item;
  } hits[] = {{0, -45, 0}, {0, -20, 0}, {30, 3, 1}, {0, 25, 2}, {-30, 0, -1}, {3, 2, -1}, {0, 0, -1}, {45, -2, 1}};
  for (const sHit& h : hits) EXPECT_EQ(three->ItemFromPoint(ox + h.dx, oy + h.dy), h.item) << h.dx << "," << h.dy;
  three->EnableItem(1, false);
  EXPECT_EQ(three->ItemFromPoint(ox + 45, oy - 2), -1);
  EXPECT_EQ(three->ItemFromPoint(ox + 30, oy), -1);
  // Rotated by one step: item 0 to the north-east.
  three->EnableItem(1, true);
  three->SetRotation(1);
  three->Layout();
  EXPECT_EQ(three->ItemFromPoint(three->GetCentreOffsetX() + 20, three->GetCentreOffsetY() - 20), 0);

  cJQRefPtr<cJQWinPieMenu> ten = Make(10);
  ten->Layout();
  EXPECT_EQ(ten->GetSectorCount(), 8);
  const sint32 tx = ten->GetCentreOffsetX(), ty = ten->GetCentreOffsetY();
  const sint32 compass[8][2] = {{-10, -50}, {20, -30}, {40, -5}, {20, 20}, {-10, 40}, {-40, 20}, {-60, -5}, {-40, -30}};
  for (sint32 i = 0; i < 8; ++i) {
    EXPECT_EQ(ten->GetItemRecord(i)->x - tx, compass[i][0]) << i;
    EXPECT_EQ(ten->GetItemRecord(i)->y - ty, compass[i][1]) << i;
  }
  // The ninth directly above the north label, the tenth below the south one.
  EXPECT_EQ(ten->GetItemRecord(8)->x - tx, -10);
  EXPECT_EQ(ten->GetItemRecord(8)->y - ty, -60);
  EXPECT_NEAR(ten->GetItemRecord(8)->angle, 3 * kPi, 1e-5);
  EXPECT_EQ(ten->GetItemRecord(9)->y - ty, 50);
  EXPECT_NEAR(ten->GetItemRecord(9)->angle, kPi, 1e-5);
  EXPECT_EQ(ten->ItemFromPoint(tx - 5, ty - 58), 8);  // by its label

  // An owner draw that measures nothing: the text extent + 3 all round.
  hooks.measure = false;
  cJQRefPtr<cJQWinPieMenu> text = Make(1);
  text->Layout();
  const cJQDrawRect extent = nJQWinText::Measure(font, "item 0");
  EXPECT_EQ(text->GetItemRecord(0)->width, extent.right - extent.left + 6);
  EXPECT_EQ(text->GetSectorCount(), 2);
}

TEST_F(Pie, HotItemClampsAndNoneWithoutItems) {
  cJQRefPtr<cJQWinPieMenu> menu = Make(3);
  struct sCase {
    sint32 index, hot;
  } cases[] = {{5, 2}, {1, 1}, {-1, -1}, {-9, 0}};
  for (const sCase& c : cases) {
    menu->SetHotItem(c.index, false);
    EXPECT_EQ(menu->GetHotItem(), c.hot) << c.index;
  }
  cJQRefPtr<cJQWinPieMenu> empty = Make(0);
  owner->got.clear();
  empty->SetHotItem(5, true);
  EXPECT_EQ(empty->GetHotItem(), -1);
  EXPECT_EQ(Notes(kPieMenuNotifyChosen).size(), 0u);
  EXPECT_EQ(Notes(kPieMenuNotifyCancelled).size(), 1u);
  EXPECT_EQ(empty->GetHotItemCentreX(), 0);
  // Close mode 0 keeps an open non-modal menu open after a choice.
  menu->Open(120, 100, false, 0);
  owner->got.clear();
  menu->SetHotItem(1, true);
  EXPECT_EQ(Notes(kPieMenuNotifyChosen).size(), 1u);
  EXPECT_TRUE(menu->IsOpen());
  EXPECT_EQ(menu->GetHotItemCentreX(), menu->GetItemRecord(1)->x + 10);
  menu->Close();
  EXPECT_FALSE(menu->IsOpen());
  EXPECT_FALSE(menu->HasCapture());
}

TEST_F(Pie, ChosenByPressDragReleaseSecondClickAndAfterTheCentre) {
  struct sCase {
    const char* name;
    sint32 x, y;
    bool pressed;
    std::function<void()> input;
    uint32 result;
  };
  const sCase cases[] = {
      {"press, drag north, release", 120, 100, true,
       [&] {
         Move(120, 80, true);
         Move(121, 70, true);
         Up(121, 70);
       },
       0},
      {"click east", 120, 100, false,
       [&] {
         Down(160, 102);
         Up(160, 102);
       },
       1},
      {"release in the centre, then a press south", 120, 100, true,
       [&] {
         Up(121, 101);
         Down(120, 140);
       },
       2},
      {"near the right edge: the first release chooses nothing", 230, 100, true,
       [&] {
         Up(232, 100);
         Down(176, 130);  // south of the moved centre
       },
       2},
      {"Escape", 120, 100, false, [&] { Push(WM_KEYDOWN, VK_ESCAPE, 0); }, ~0u},
  };
  for (const sCase& c : cases) {
    cJQRefPtr<cJQWinPieMenu> menu = Make(3);
    Move(c.x, c.y);
    Deliver();
    owner->got.clear();
    c.input();
    EXPECT_EQ(menu->Popup(c.x, c.y, c.pressed, 1), c.result) << c.name;
    EXPECT_FALSE(menu->IsOpen()) << c.name;
    EXPECT_FALSE(menu->IsVisible()) << c.name;
    EXPECT_EQ(mgr->GetCapture(), nullptr) << c.name;
    if (c.result != ~0u) {
      EXPECT_EQ(Notes(kPieMenuNotifyChosen).size(), 1u) << c.name;
    } else {
      EXPECT_EQ(Notes(kPieMenuNotifyCancelled), std::vector<sint64>{27}) << c.name;
    }
    main->RemoveChild(menu);
    Deliver();
  }
  // The shifted menu: moved inside the parent with its centre.
  cJQRefPtr<cJQWinPieMenu> menu = Make(3);
  menu->Open(230, 100, false, 1);
  EXPECT_TRUE(menu->IsShifted());
  EXPECT_EQ(menu->GetMenuLeft(), 240 - 78);
  EXPECT_EQ(menu->GetCentreX(), 240 - 78 + 14);
  menu->Close();
}

TEST_F(Pie, CancelDistanceClosesOverNoItem) {
  cJQRefPtr<cJQWinPieMenu> menu = Make(3);
  menu->SetCancelDistance(100);
  menu->SetCancelDistanceOn(true);
  Move(120, 100);
  Deliver();
  owner->got.clear();
  Move(60, 100);  // west, 60 away: no item, inside the distance
  Move(0, 100);   // 120 away
  EXPECT_EQ(menu->Popup(120, 100, false, 1), ~0u);
  EXPECT_EQ(Notes(kPieMenuNotifyCancelled).size(), 1u);
  EXPECT_EQ(Notes(kPieMenuNotifyChosen).size(), 0u);
  EXPECT_GE(Notes(kPieMenuNotifyMouseMove).size(), 2u);
  EXPECT_GT(menu->GetLastDistance(), 100.0f);
  EXPECT_NEAR(menu->GetLastAngle(), -kPi / 2, 1e-5);
}

TEST_F(Pie, StaysAliveWhileItsPopupRunsAfterItsScreenCloses) {
  bool freed = false;
  cFreedPie* menu = new cFreedPie(&freed);
  menu->SetOwner(owner);
  menu->AddItem(cJQString("one"), nullptr);
  ASSERT_TRUE(main->AddChild(menu));  // the main window holds the only reference
  constexpr uint32 kClose = 0x7F000003;
  bool freedInLoop = true;
  owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
    if (m->type != kClose) return;
    main->RemoveChild(menu);
    freedInLoop = freed;
    // Out of the tree it has neither focus nor capture: Escape goes to it directly.
    mgr->SendMessage(menu, kWinMsgKeyDown, VK_ESCAPE, 0, 0);
  };
  mgr->PostMessage(owner, kClose, 0, 0, 0);
  // Popup closes the menu after its loop: the menu must still be there.
  EXPECT_EQ(menu->Popup(120, 100, false, 1), ~0u);
  EXPECT_FALSE(freedInLoop);
  EXPECT_TRUE(freed);
}

TEST_F(Pie, APopupCancelledAsItOpensRunsNoLoop) {
  // Opened 200 pixels from the pointer with a cancel distance of 100: the
  // opening move already cancels and closes the menu.
  cJQRefPtr<cJQWinPieMenu> menu = Make(3);
  menu->SetCancelDistance(100);
  menu->SetCancelDistanceOn(true);
  Move(20, 100);
  Deliver();
  owner->got.clear();
  // Ends a loop run all the same (else the menu, hidden and without the
  // pointer, would wait for it for good).
  constexpr uint32 kEscape = 0x7F000004;
  owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
    if (m->type == kEscape) mgr->SendMessage(menu, kWinMsgKeyDown, VK_ESCAPE, 0, 0);
  };
  mgr->PostMessage(owner, kEscape, 0, 0, 0);
  EXPECT_EQ(menu->Popup(220, 100, false, 1), ~0u);
  EXPECT_FALSE(menu->IsOpen());
  EXPECT_FALSE(menu->IsVisible());
  // One cancel, from the opening move; none from an Escape in a loop.
  const sint64 self = sint64(JQValueWord(static_cast<cIJQWin*>(menu.get())));
  EXPECT_EQ(Notes(kPieMenuNotifyCancelled), std::vector<sint64>{self});
  owner->onMessage = nullptr;
  Deliver();
}

// Items cleared while the menu is open (an owner that rebuilds the menu in
// place, close mode 0): the windows of the items that went leave the parent
// with the menu's close as the windows of its items do, not left behind.
TEST_F(Pie, ItemWindowsOfClearedItemsLeaveTheParentOnClose) {
  cJQRefPtr<cJQWinPieMenu> menu = Make(0);
  cJQRefPtr<cJQWin> old[2], fresh(new cJQWin(mgr, mgr->GetKeyboard()));
  for (cJQRefPtr<cJQWin>& w : old) {
    w = new cJQWin(mgr, mgr->GetKeyboard());
    w->SetArea(0, 0, 20, 10);
    menu->AddItem(cJQString("item"), w);
  }
  fresh->SetArea(0, 0, 20, 10);
  menu->Open(120, 100, false, 0);
  for (cJQRefPtr<cJQWin>& w : old) ASSERT_EQ(w->GetParent(), main);
  menu->ClearItems();
  EXPECT_EQ(menu->GetItemCount(), 0);
  EXPECT_EQ(menu->GetHotItem(), -1);
  menu->AddItem(cJQString("sub"), fresh);
  menu->Close();
  for (cJQRefPtr<cJQWin>& w : old) {
    EXPECT_EQ(w->GetParent(), nullptr);
    EXPECT_FALSE(main->IsChild(w));
  }
  EXPECT_FALSE(main->IsChild(fresh));
  // A menu closed with a negative mode keeps its item windows out: cleared
  // while open, they stay too.
  menu->ClearItems();
  menu->AddItem(cJQString("kept"), old[0]);
  menu->Open(120, 100, false, -1);
  ASSERT_EQ(old[0]->GetParent(), main);
  menu->ClearItems();
  menu->Close();
  EXPECT_EQ(old[0]->GetParent(), main);
  main->RemoveChild(old[0]);
}
