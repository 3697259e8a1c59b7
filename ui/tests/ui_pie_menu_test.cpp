// The pie menu: layouts for 3 and 10 items (compass points and stacked
// labels), hit tests by label, by angle and in the centre, hot-item clamping
// (and none without items), and the menu run modally through synthetic
// input: press-drag-release, a second click, a release in the centre, the
// shift away from the parent's edge, the cancel distance, Escape; the
// menu kept alive while its loop runs; stacked labels of turned menus, a hit
// test before any layout; and seeded modal runs checked step by step against
// a plain reference of the menu's rules, its labels read back from the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "draw2d/JQPaintContextIf.h"
#include "framework/core/JQSystemService.h"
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
  // The pixels of the last frame in a colour inside a rectangle.
  size_t CountColour(uint32 rgb, const cJQRect& in) const {
    size_t n = 0;
    for (sint32 y = std::max(in.top, 0); y < std::min(in.bottom, 200); ++y)
      for (sint32 x = std::max(in.left, 0); x < std::min(in.right, 240); ++x) n += (At(x, y) & 0xFFFFFF) == rgb;
    return n;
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

// Turned menus of more than eight items: the extra labels stack upwards on
// the label at north and downwards on the label at south whatever the turn,
// clear of the centre and of each other.
TEST_F(Pie, StackedLabelsGrowOutwardsForEveryRotation) {
  cJQRefPtr<cJQWinPieMenu> menu = Make(14);
  for (sint32 rotation = -1; rotation <= 8; ++rotation) {
    menu->SetRotation(rotation);
    menu->Layout();
    const sint32 ox = menu->GetCentreOffsetX(), oy = menu->GetCentreOffsetY();
    sint32 north = -1, south = -1;
    for (sint32 i = 0; i < 8; ++i) {
      const sJQWinPieItem* item = menu->GetItemRecord(i);
      if (item->x - ox == -10 && item->y - oy == -50) north = i;
      if (item->x - ox == -10 && item->y - oy == 40) south = i;
    }
    ASSERT_EQ(north, (8 - (rotation & 7)) & 7) << rotation;
    ASSERT_EQ(south, (12 - (rotation & 7)) & 7) << rotation;
    // Items 8, 10, 12 above the north label; 9, 11, 13 below the south one.
    for (sint32 k = 0; k < 6; ++k) {
      const sJQWinPieItem* item = menu->GetItemRecord(8 + k);
      EXPECT_EQ(item->x - ox, -10) << rotation << " " << k;
      EXPECT_EQ(item->y - oy, k % 2 == 0 ? -60 - 10 * (k / 2) : 50 + 10 * (k / 2)) << rotation << " " << k;
    }
    for (sint32 i = 0; i < 14; ++i) {
      const sJQWinPieItem* a = menu->GetItemRecord(i);
      const cJQRect ra{a->x - ox, a->y - oy, a->x - ox + a->width, a->y - oy + a->height};
      EXPECT_FALSE(ra.left < 8 && ra.right > -8 && ra.top < 8 && ra.bottom > -8) << rotation << " " << i;
      for (sint32 j = i + 1; j < 14; ++j) {
        const sJQWinPieItem* b = menu->GetItemRecord(j);
        EXPECT_FALSE(a->x < b->x + b->width && b->x < a->x + a->width && a->y < b->y + b->height &&
                     b->y < a->y + a->height)
            << rotation << ": " << i << " and " << j;
      }
    }
  }
}

// A menu hit-tested before it was ever laid out (items added, not opened):
// no label and no sector yet, so no item.
TEST_F(Pie, HitTestBeforeTheFirstLayoutFindsNoItem) {
  cJQRefPtr<cJQWinPieMenu> menu = Make(3);
  for (auto [x, y] : {std::pair{10, 10}, {0, -30}, {-25, 4}, {0, 0}})
    EXPECT_EQ(menu->ItemFromPoint(x, y), -1) << x << "," << y;
  menu->Layout();
  EXPECT_EQ(menu->ItemFromPoint(menu->GetCentreOffsetX(), menu->GetCentreOffsetY() - 30), 0);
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

// ---- The menu against a plain reference of its rules, through real input --------------------

namespace {

// Runs a step between the modal loop's passes (the loop drains the input a
// step pushed right after the pass).
class cPieStepper final : public cJQSystemService {
 public:
  cPieStepper() : cJQSystemService(0x7E5701B3, 0) {}
  bool Idle(uint32) override {
    if (step) step();
    return true;
  }
  std::function<void()> step;
};

// A window that paints its whole area: what a menu closes over is drawn again.
class cBackdrop final : public cJQWin {
 public:
  bool Draw() override {
    if (cIJQPaintContext* pc = GetDrawContext()) {
      pc->SetColor(0xFF000000);
      pc->FillRect({0, 0, GetWidth(), GetHeight()});
    }
    return true;
  }
};

// The menu's rules written out plainly: where the labels sit around the
// centre, which item a point picks, and what a move, a press, a release and a
// key do to the menu and tell its owner. Points are relative to the centre.
struct sPieModel {
  struct sLabel {
    sint32 x, y, w, h;
    bool Has(sint32 px, sint32 py) const { return px >= x && px < x + w && py >= y && py < y + h; }
  };
  // Settings.
  sint32 count = 0, rotation = 0, closeMode = 1, parentW = 240, parentH = 200;
  uint32 cancel = 0;
  bool secondClick = true;
  std::vector<bool> enabled;
  sint64 self = 0;
  // Layout: the labels and the menu window relative to the centre.
  sint32 sectors = 1, inner = 8;
  std::vector<sLabel> labels;
  sLabel box{};
  // State.
  bool open = false, active = false, pressed = false, shifted = false, openedPressed = false;
  sint32 hot = -1, cx = 0, cy = 0, left = 0, top = 0;
  double lastDistance = 0;
  bool ended = false;
  sint32 result = -1;
  std::vector<std::pair<uint32, sint64>> notes;

  // The direction (0 north, clockwise in 45-degree steps) of item i below the sector count.
  sint32 DirectionOf(sint32 i) const { return (i * 8 / sectors + rotation) & 7; }
  sint32 ItemAt(sint32 direction) const {
    for (sint32 i = 0; i < std::min(count, sectors); ++i)
      if (DirectionOf(i) == direction) return i;
    return -1;
  }

  void Lay(const std::vector<std::pair<sint32, sint32>>& sizes, sint32 captionW, sint32 captionH) {
    count = sint32(sizes.size());
    sectors = count == 0 ? 1 : count <= 2 ? 2 : count <= 4 ? 4 : 8;
    const sint32 D = 40, d = 20;
    labels.assign(size_t(count), sLabel{});
    sint32 l = -8, t = -8, r = 8, b = 8;  // the centre: no image, a margin of 8
    auto add = [&](const sLabel& a) {
      l = std::min(l, a.x), t = std::min(t, a.y), r = std::max(r, a.x + a.w), b = std::max(b, a.y + a.h);
    };
    add({-captionW / 2, -captionH / 2, captionW, captionH});
    for (sint32 i = 0; i < count; ++i) {
      const sint32 w = sizes[size_t(i)].first, h = sizes[size_t(i)].second;
      sLabel& a = labels[size_t(i)];
      a.w = w, a.h = h;
      if (i < sectors) {
        const sint32 at[8][2] = {{-w / 2, -D - h}, {d, -d - h}, {D, -h / 2},      {d, d},
                                 {-w / 2, D},      {-d - w, d}, {-D - w, -h / 2}, {-d - w, -d - h}};
        a.x = at[DirectionOf(i)][0], a.y = at[DirectionOf(i)][1];
      } else {
        // More than eight: stacked on the north label upwards and the south
        // label downwards, alternately.
        const sint32 k = i - sectors;
        const sLabel& under = labels[size_t(k == 0 ? ItemAt(0) : k == 1 ? ItemAt(4) : i - 2)];
        a.x = -w / 2;
        a.y = k % 2 == 0 ? under.y - h : under.y + under.h;
      }
      add(a);
    }
    box = {l - 4, t - 4, r - l + 8, b - t + 8};
  }

  // The compass angle in degrees, clockwise from north.
  static double Compass(sint32 dx, sint32 dy) {
    double a = std::atan2(double(dx), double(-dy)) * 180.0 / 3.141592653589793;
    return a < 0 ? a + 360.0 : a;
  }
  // True when the point lies on a border between two sectors, where the
  // rules leave the side to rounding.
  bool OnSectorBorder(sint32 dx, sint32 dy) const {
    if (count == 0 || dx * dx + dy * dy <= inner * inner) return false;
    const double a = Compass(dx, dy), width = 360.0 / sectors;
    for (sint32 s = 0; s < sectors; ++s) {
      double border = std::fmod(rotation * 45.0 + (s + 0.5) * width + 720.0, 360.0);
      double gap = std::fabs(a - border);
      if (std::min(gap, 360.0 - gap) < 0.01) return true;
    }
    return false;
  }
  sint32 Hit(sint32 dx, sint32 dy) {
    if (count == 0) return -1;
    lastDistance = std::sqrt(double(dx * dx + dy * dy));
    if (dx * dx + dy * dy < 1) return -1;
    for (sint32 i = 0; i < count; ++i)
      if (enabled[size_t(i)] && labels[size_t(i)].Has(dx, dy)) return i;
    if (dx * dx + dy * dy <= inner * inner) return -1;
    if (cancel && double(dx * dx + dy * dy) > double(cancel) * double(cancel)) return -1;
    const double a = Compass(dx, dy), half = 180.0 / sectors;
    for (sint32 i = 0; i < std::min(count, sectors); ++i) {
      const double diff = std::fmod(a - DirectionOf(i) * 45.0 + 540.0, 360.0) - 180.0;
      if (diff >= -half && diff < half) return enabled[size_t(i)] ? i : -1;
    }
    return -1;
  }

  void End(sint32 code) {
    ended = true;
    result = code;
    open = active = false;
  }
  void SetHot(sint32 index, bool commit) {
    if (index != -1) index = count == 0 ? -1 : std::clamp(index, 0, count - 1);
    hot = index;
    notes.push_back({kPieMenuNotifyHotChanged, self});
    if (!commit) return;
    notes.push_back({hot != -1 ? kPieMenuNotifyChosen : kPieMenuNotifyCancelled, self});
    if (closeMode != 0) End(hot);
  }
  void Move(sint32 px, sint32 py) {
    if (!active) return;
    const sint32 hit = Hit(px - cx, py - cy);
    if (hit != hot) SetHot(hit, false);
    if (cancel && hot == -1 && lastDistance > double(cancel)) SetHot(-1, true);
    notes.push_back({kPieMenuNotifyMouseMove, self});
  }
  void Open(sint32 x, sint32 y, bool held, sint32 mode, sint32 px, sint32 py) {
    cx = x, cy = y;
    pressed = false;
    openedPressed = held;
    closeMode = mode;
    open = active = true;
    shifted = false;
    ended = false;
    sint32 l = cx + box.x, t = cy + box.y;
    const sint32 l0 = l, t0 = t;
    if (l + box.w > parentW) l = parentW - box.w;
    if (t + box.h > parentH) t = parentH - box.h;
    l = std::max(l, 0), t = std::max(t, 0);
    if (l != l0 || t != t0) shifted = true, cx += l - l0, cy += t - t0;
    left = l, top = t;
    hot = -1;
    Move(px, py);
    SetHot(hot, false);
  }
  void Up(sint32 px, sint32 py) {
    openedPressed = false;
    Move(px, py);
    if (active) {
      if (pressed || (!shifted && lastDistance > double(inner)))
        SetHot(hot, true);
      else
        pressed = true;
    }
    shifted = false;
  }
  void Down(sint32 px, sint32 py) {
    openedPressed = false;
    if (pressed && secondClick) return Up(px, py);
    Move(px, py);
    pressed = true;
  }
  void Escape() {
    hot = -1;
    notes.push_back({kPieMenuNotifyCancelled, 27});
    End(-1);
  }
};

}  // namespace

// Seeded runs of a modal menu of 0 to 12 items (some disabled, turned, with
// and without a cancel distance, opened near the edges and with the button
// held), driven by moves, presses, releases, right clicks, keys and
// characters through the output window; after every step the menu's state,
// what it told its owner and the colours of its labels on screen match the
// reference.
TEST_F(Pie, ModalRunsFollowTheReferenceStepByStep) {
  hooks.measure = false;  // labels sized by their text
  const uint32 kFill = 0x767676, kNormal = 0xB9B9D0, kHot = 0x00FFFF, kPressed = 0xFFFFFF;
  cJQRefPtr<cPieStepper> stepper(new cPieStepper());
  ASSERT_TRUE(framework.JoinIdleList(stepper.get()));
  cJQRefPtr<cBackdrop> back(new cBackdrop());
  back->SetAreaRect({0, 0, 240, 200});
  ASSERT_TRUE(main->AddChild(back));
  const sint32 counts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 12};
  const sint32 modes[] = {1, 1, 0, -1};
  sint32 px = 120, py = 100;  // the pointer
  for (uint32 seed = 1; seed <= 100; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(rng); };
    sPieModel model;
    const sint32 count = counts[pick(0, 9)];
    cJQRefPtr<cJQWinPieMenu> menu = Make(count);
    main->RemoveChild(menu);
    ASSERT_TRUE(back->AddChild(menu));
    model.self = sint64(JQValueWord(static_cast<cIJQWin*>(menu.get())));
    model.rotation = pick(0, 3) == 0 ? 0 : pick(-1, 7);
    model.cancel = pick(0, 2) == 0 ? uint32(pick(50, 120)) : 0;
    model.secondClick = pick(0, 4) != 0;
    model.enabled.assign(size_t(count), true);
    menu->SetRotation(model.rotation);
    menu->SetCancelDistance(model.cancel);
    menu->SetCancelDistanceOn(model.cancel != 0);
    menu->SetSecondClickChooses(model.secondClick);
    std::vector<std::pair<sint32, sint32>> sizes;
    for (sint32 i = 0; i < count; ++i) {
      if (pick(0, 4) == 0) {
        model.enabled[size_t(i)] = false;
        menu->EnableItem(i, false);
      }
      const cJQDrawRect r = nJQWinText::Measure(font, ("item " + std::to_string(i)).c_str());
      sizes.push_back({r.right - r.left + 6, r.bottom - r.top + 6});
    }
    const cJQDrawRect caption = nJQWinText::Measure(font, "");
    model.Lay(sizes, caption.right - caption.left + 6, caption.bottom - caption.top + 6);
    // Opened at the pointer, or elsewhere, sometimes by an edge.
    const bool near = pick(0, 2) == 0;
    const sint32 ox = near ? pick(0, 1) * 239 : pick(20, 220), oy = near ? pick(0, 199) : pick(20, 180);
    const bool held = pick(0, 1) == 1;
    const sint32 mode = modes[pick(0, 3)];
    Move(px, py);
    Deliver();
    owner->got.clear();

    std::string trail = "seed " + std::to_string(seed) + ":";
    auto check = [&](const char* when) {
      SCOPED_TRACE(testing::Message() << trail << " " << when);
      std::vector<std::pair<uint32, sint64>> told;
      for (const cJQWinMessage& m : owner->Of(kWinMsgCommand))
        if (uint32(m.p1) >= kPieMenuNotifyMouseMove && uint32(m.p1) <= kPieMenuNotifyKey)
          told.push_back({uint32(m.p1), sint64(m.p2)});
      EXPECT_EQ(told, model.notes);
      EXPECT_EQ(menu->GetHotItem(), model.hot);
      EXPECT_EQ(menu->IsOpen(), model.open);
      EXPECT_EQ(menu->IsActive(), model.active);
      EXPECT_EQ(menu->IsPressed(), model.pressed);
      EXPECT_EQ(menu->IsShifted(), model.shifted);
      EXPECT_EQ(menu->IsOpenedPressed(), model.openedPressed);
      EXPECT_EQ(menu->GetCentreX(), model.cx);
      EXPECT_EQ(menu->GetCentreY(), model.cy);
      EXPECT_EQ(menu->GetMenuLeft(), model.left);
      EXPECT_EQ(menu->GetMenuTop(), model.top);
      EXPECT_EQ(menu->GetMenuWidth(), model.box.w);
      EXPECT_EQ(menu->GetMenuHeight(), model.box.h);
      for (sint32 i = 0; i < count; ++i) {
        const sJQWinPieItem* item = menu->GetItemRecord(i);
        const sPieModel::sLabel& a = model.labels[size_t(i)];
        EXPECT_EQ(cJQRect(item->x, item->y, item->x + item->width, item->y + item->height),
                  cJQRect(a.x - model.box.x, a.y - model.box.y, a.x - model.box.x + a.w, a.y - model.box.y + a.h))
            << "label " << i;
      }
      if (!model.open) return;
      EXPECT_EQ(mgr->GetCapture(), static_cast<cIJQWin*>(menu.get()));
      // On screen: the hot label in the hot colour (the pressed colour while
      // opened with the button held), the others in the normal colour, the
      // disabled ones not at all.
      Frame();
      for (sint32 i = 0; i < count; ++i) {
        const sPieModel::sLabel& a = model.labels[size_t(i)];
        const cJQRect r{model.cx + a.x, model.cy + a.y, model.cx + a.x + a.w, model.cy + a.y + a.h};
        const bool shown = model.enabled[size_t(i)], isHot = shown && i == model.hot;
        EXPECT_EQ(CountColour(kFill, r) > 0, shown) << "label " << i;
        EXPECT_EQ(CountColour(kNormal, r) > 0, shown && !isHot) << "label " << i;
        EXPECT_EQ(CountColour(kHot, r) > 0, isHot && !model.openedPressed) << "label " << i;
        EXPECT_EQ(CountColour(kPressed, r) > 0, isHot && model.openedPressed) << "label " << i;
      }
    };

    sint32 steps = 0;
    bool stopped = false;
    stepper->step = [&] {
      if (stopped) return;
      check("after the step");
      if (HasFailure()) {
        // Off the reference: the loop ends without it.
        stopped = true;
        mgr->EndModal(menu, uint32(model.result = -2));
        return;
      }
      if (!model.open || model.ended) return;
      // The next pointer position: mostly around the centre, never on a
      // border between two sectors.
      auto point = [&] {
        for (int tries = 0; tries < 50; ++tries) {
          px = std::clamp(model.cx + pick(-90, 90), 0, 239);
          py = std::clamp(model.cy + pick(-90, 90), 0, 199);
          if (!model.OnSectorBorder(px - model.cx, py - model.cy)) return;
        }
      };
      const sint32 what = ++steps > 30 ? 99 : pick(0, 99);
      if (what < 40) {
        point();
        trail += " move(" + std::to_string(px) + "," + std::to_string(py) + ")";
        Move(px, py, model.pressed);
        model.Move(px, py);
      } else if (what < 55) {
        point();
        trail += " down(" + std::to_string(px) + "," + std::to_string(py) + ")";
        Down(px, py);
        model.Down(px, py);
      } else if (what < 72) {
        point();
        trail += " up(" + std::to_string(px) + "," + std::to_string(py) + ")";
        Up(px, py);
        model.Up(px, py);
      } else if (what < 78) {
        trail += " right click";
        Push(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(px, py));
        Push(WM_RBUTTONUP, 0, MAKELPARAM(px, py));
      } else if (what < 88) {
        const WPARAM keys[] = {WPARAM(VK_LEFT), WPARAM(VK_RIGHT), WPARAM(VK_UP), WPARAM(VK_F1 + 1)};
        const WPARAM key = keys[pick(0, 3)];
        trail += " key " + std::to_string(key);
        Push(WM_KEYDOWN, key, 1);
        Push(WM_KEYUP, key, LPARAM(0xC0000001));
        model.notes.push_back({kPieMenuNotifyKey, sint64(key)});
      } else if (what < 96) {
        const char c = char('a' + pick(0, 25));
        trail += std::string(" char ") + c;
        Push(WM_CHAR, WPARAM(c), 1);
        model.notes.push_back({kPieMenuNotifyChar, sint64(c)});
      } else {
        trail += " escape";
        Push(WM_KEYDOWN, VK_ESCAPE, 1);
        Push(WM_KEYUP, VK_ESCAPE, LPARAM(0xC0000001));
        model.Escape();
      }
    };
    model.Open(ox, oy, held, mode, px, py);
    trail += " open(" + std::to_string(ox) + "," + std::to_string(oy) + (held ? ",held" : "") + ",mode " +
             std::to_string(mode) + ") items " + std::to_string(count) + " rotation " + std::to_string(model.rotation) +
             " cancel " + std::to_string(model.cancel);
    const uint32 result = menu->Popup(ox, oy, held, mode);
    stepper->step = nullptr;
    if (stopped) break;
    check("at the end");
    {
      SCOPED_TRACE(trail);
      EXPECT_TRUE(model.ended);
      EXPECT_EQ(sint32(result), model.result);
      EXPECT_FALSE(menu->IsVisible());
      EXPECT_EQ(mgr->GetCapture(), nullptr);
    }
    back->RemoveChild(menu);
    Push(WM_LBUTTONUP, 0, MAKELPARAM(px, py));
    Deliver();
    if (HasFailure()) break;
  }
  framework.LeaveIdleList(stepper.get());
}
