// The button, the option group and the pie menu driven as a user drives
// them, each followed by a plain model of its rules.
// The button: pointer moves across and out of it, left and right presses and
// releases inside and outside, double clicks, the space, Enter and other keys
// (with Shift held now and then), the focus taken elsewhere and the
// application deactivated, mixed with the owner's calls (enable, disable,
// toggle, hide, show, resize, style switches); after each step the pressed,
// highlighted, toggled and space bits, the capture, the notices the owner got
// (in order), the forwarded keys, the sounds asked for and the frame on
// screen are compared with the model.
// The option group with real check buttons: clicks, selections, items added
// and removed (the chosen one too), resizes, disabling and hiding.
// The pie menu opened without a loop: the pointer over labels and the centre,
// presses, releases, Escape, and the owner's calls while it is open,
// including an owner that acts on the menu from the handler of its notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "fonts/JQFontIf.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinOptGrp.h"
#include "ui/controls/JQWinPieMenu.h"
#include "ui/tests/support/UIValueControlsFixture.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

uint32 ButtonClock() { return 0; }

// Frame colours of the strips: four frames (disabled, normal, pressed,
// highlighted) and eight (the check box's).
const uint32 kFourColours[4] = {0xA00000, 0x00A000, 0x0000A0, 0xA0A000};
const uint32 kEightColours[8] = {0x100010, 0x200020, 0x300030, 0x400040, 0x500050, 0x600060, 0x700070, 0x800080};

class ButtonModel : public cUIValueControlsFixture {
 protected:
  void SetUp() override { StartValueControls(160, 120, &ButtonClock); }
  void TearDown() override { StopValueControls(); }

  static cJQRefPtr<cIJQDrawSurface> Strip(sint32 frames, sint32 w, sint32 h, const uint32* colours) {
    cJQRefPtr<cIJQDrawSurface> s;
    cIJQUnknown* object = JQNewDrawSurface();
    EXPECT_TRUE(object && object->QueryInterface(kIIDJQDrawSurface, s.AsOutVoid()));
    EXPECT_TRUE(s->Create(frames * w, h, kPixelFormatA8R8G8B8, 32));
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < frames * w; ++x) s->SetPixel(x, y, 0xFF000000u | colours[x / w]);
    return s;
  }
  // The notices the button posted to the owner: {code, value}.
  std::vector<std::pair<uint32, uint32>> Notices(uint32 id) const {
    std::vector<std::pair<uint32, uint32>> out;
    for (const cJQWinMessage& m : owner->Of(kWinMsgCommand))
      if (uint32(m.p2) == id) out.push_back({uint32(m.p1), uint32(m.p3)});
    return out;
  }
  size_t Keys(uint32 type) const { return owner->Of(type).size(); }
  // The input pumped and the posted window messages delivered.
  void Deliver() {
    Pump();
    mgr->DispatchPostedMessages();
  }
};

// One set-up: the kind, and the frame size of its strip (none: the plain box).
struct sSetup {
  const char* name;
  uint32 kind;
  bool image;
  sint32 fw, fh;
};

// The button as its rules describe it.
struct sButtonModel {
  uint32 kind = kBtnKindStandard;
  bool image = true;
  sint32 fw = 0, fh = 0;
  cJQRect area;
  bool pressed = false, lit = false, toggled = false, space = false, capture = false;
  bool enabled = true, visible = true, hover = false;
  bool triggerOnDown = false, rightClick = false, track = false, noFill = false;
  uint32 sounds = 0;
  std::vector<std::pair<uint32, uint32>> notices;

  bool Inside(sint32 x, sint32 y) const {
    return x >= area.left && x < area.right && y >= area.top && y < area.bottom;
  }
  void SetPressed(bool on) {
    if (pressed == on) return;
    pressed = on;
    notices.push_back({kBtnNotifyPressed, on ? 1u : 0u});
  }
  void SetLit(bool on) {
    if (lit == on) return;
    lit = on;
    notices.push_back({kBtnNotifyHighlight, on ? 1u : 0u});
  }
  void Click() {
    ++sounds;
    toggled = !toggled;
    notices.push_back({kBtnNotifyToggled, toggled ? 1u : 0u});
    notices.push_back({kBtnNotifyClick, toggled ? 1u : 0u});
  }
  // The hover moves to the button or away from it.
  void Hover(bool on) {
    if (on == hover) return;
    hover = on;
    if (on) {
      if (!noFill) SetLit(true);
    } else {
      SetLit(false);
    }
  }
  void Down(bool right) {
    if (pressed) return;
    ++sounds;
    capture = true;
    SetPressed(true);
    if (!triggerOnDown) return;
    if (!right && !rightClick) Click();
    if (right && rightClick) Click();
    if (right && !rightClick) notices.push_back({kBtnNotifyRightClick, 0});
  }
  void Up(bool right, bool inside) {
    const bool was = pressed;
    if (was) {
      ++sounds;
      SetPressed(false);
    }
    if (capture) {
      if (!triggerOnDown && inside && was) {
        if (!right || rightClick)
          Click();
        else
          notices.push_back({kBtnNotifyRightClick, 0});
      }
      capture = false;
    }
  }
  // The frame shown: the strip's frame index (or, for the plain box, 0
  // raised, 1 sunken, +2 with the highlight frame; -1 nothing).
  sint32 Frame() const {
    if (!image) {
      if (noFill) return -1;
      const bool sunken = pressed || toggled;  // a toggle kind
      return (sunken ? 1 : 0) + (lit ? 2 : 0);
    }
    if (kind == kBtnKindCheck) {
      sint32 k = !enabled ? 6 : pressed ? 4 : lit ? 2 : 0;
      return k + (toggled ? 0 : 1);
    }
    if (!enabled) return 0;
    if (pressed) return 2;
    if (kind == kBtnKindToggle && toggled) return 2;
    if (lit) return 3;
    return 1;
  }
};

}  // namespace

TEST_F(ButtonModel, FollowsItsModelThroughSeededInput) {
  const sSetup setups[] = {
      {"push button strip", kBtnKindStandard, true, 24, 15},
      {"toggle strip", kBtnKindToggle, true, 24, 15},
      {"check box strip", kBtnKindCheck, true, 12, 12},
      {"plain toggle box", kBtnKindToggle, false, 0, 0},
  };
  cJQRefPtr<cIJQDrawSurface> four = Strip(4, 24, 15, kFourColours);
  cJQRefPtr<cIJQDrawSurface> eight = Strip(8, 12, 12, kEightColours);
  for (const sSetup& setup : setups) {
    for (uint32 seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(testing::Message() << setup.name << " seed " << seed);
      owner->got.clear();
      mgr->SetFocus(owner);
      sButtonModel model;
      model.kind = setup.kind;
      model.image = setup.image;
      model.fw = setup.fw, model.fh = setup.fh;
      model.area = setup.image ? cJQRect{40, 30, 40 + setup.fw + 6, 30 + setup.fh + 4} : cJQRect{40, 30, 80, 50};
      cJQRefPtr<cJQWinBtn> button = Add<cJQWinBtn>(model.area);
      button->SetStyle(kBtnAutoSize, false);
      if (setup.image) {
        ASSERT_TRUE(button->SetImage(setup.kind, setup.kind == kBtnKindCheck ? eight.get() : four.get(), nullptr));
      } else {
        const cJQRect none{0, 0, 0, 0};
        button->SetImage(setup.kind, nullptr, &none);
      }
      for (uint32 i = 0; i < 3; ++i) button->SetSound(i, 0x500 + i);
      ASSERT_TRUE(button->Create());
      const uint32 id = button->GetID();
      std::mt19937 random(seed * 7919u + setup.kind * 31u + (setup.image ? 1u : 0u));
      auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
      sint32 px = 0, py = 0;  // the pointer
      auto someX = [&] { return pick(0, 5) == 0 ? pick(0, 159) : pick(model.area.left - 5, model.area.right + 4); };
      auto someY = [&] { return pick(0, 5) == 0 ? pick(0, 119) : pick(model.area.top - 5, model.area.bottom + 4); };
      bool shift = false;
      // The hover after the manager catches up with the pointer (a capture
      // keeps it on the button).
      auto settleHover = [&] {
        if (model.capture) return;
        model.Hover(model.visible && model.Inside(px, py));
      };
      // A capture released in a step: the manager sends a move to the
      // pointer's place, which settles the hover.
      auto afterRelease = [&](bool had) {
        if (had && !model.capture) settleHover();
      };
      // A mouse event at the pointer: routed to the capture, else to the
      // button under it (presses and releases only when enabled), else to the
      // owner.
      auto mouse = [&](UINT message, bool right, bool down) {
        Push(message, (down ? (right ? MK_RBUTTON : MK_LBUTTON) : 0) | (shift ? MK_SHIFT : 0), MAKELPARAM(px, py));
        Deliver();
        const bool inside = model.Inside(px, py);
        const bool had = model.capture;
        if (model.capture) {
          model.Hover(true);
          if (down)
            model.Down(right);
          else
            model.Up(right, inside);
          afterRelease(had);
          return;
        }
        const bool toButton = model.visible && inside && model.enabled;
        model.Hover(toButton);
        if (toButton) {
          if (down)
            model.Down(right);
          else
            model.Up(right, inside);
        }
        afterRelease(had);
      };
      // A key pressed or let go where the focus is.
      auto key = [&](WPARAM vk, bool down) {
        cIJQWin* focus = mgr->GetFocus();
        const bool toButton = focus == static_cast<cIJQWin*>(button.get()) && model.enabled;
        Push(down ? WM_KEYDOWN : WM_KEYUP, vk, down ? 1 : LPARAM(0xC0000001));
        Deliver();
        if (!toButton) return;
        const bool had = model.capture;
        if (down && vk == VK_RETURN) {
          model.notices.push_back({kBtnNotifyClick, model.toggled ? 1u : 0u});
        } else if (vk == VK_SPACE && down) {
          if (!model.space) {
            model.space = true;
            model.Down(false);
          }
        } else if (vk == VK_SPACE) {
          model.space = false;
          model.Up(false, model.area.Width() > 1 && model.area.Height() > 1);
        }
        afterRelease(had);
      };
      // The focus leaves the button: a space press it started ends there.
      auto focusLost = [&] {
        if (!model.space) return;
        model.space = false;
        model.SetPressed(false);
        const bool had = model.capture;
        model.capture = false;
        afterRelease(had);
      };
      size_t keyDowns = 0, keyUps = 0;
      std::string trail;
      for (int step = 0; step < 160; ++step) {
        const sint32 op = pick(0, 23);
        const bool focused = mgr->GetFocus() == static_cast<cIJQWin*>(button.get());
        // Keys that reach the owner: directly with the focus on it, forwarded
        // by the button otherwise (space and Enter it keeps).
        auto expectKey = [&](WPARAM vk, bool down) {
          cIJQWin* focus = mgr->GetFocus();
          const bool toButton = focus == static_cast<cIJQWin*>(button.get()) && model.enabled;
          const bool toOwner = focus == static_cast<cIJQWin*>(owner.get());
          if ((toButton && vk != VK_SPACE && !(down && vk == VK_RETURN)) || toOwner) ++(down ? keyDowns : keyUps);
          key(vk, down);
        };
        switch (op) {
          case 0:
          case 1:
          case 2:
          case 3:
            px = someX(), py = someY();
            trail += " move(" + std::to_string(px) + "," + std::to_string(py) + ")";
            Push(WM_MOUSEMOVE, (model.pressed ? MK_LBUTTON : 0), MAKELPARAM(px, py));
            Deliver();
            if (model.capture) {
              model.Hover(true);
              if (model.track) model.SetPressed(model.Inside(px, py));
            } else {
              model.Hover(model.visible && model.Inside(px, py));
            }
            break;
          case 4:
          case 5:
            if (pick(0, 1)) px = someX(), py = someY();
            trail += " down(" + std::to_string(px) + "," + std::to_string(py) + ")";
            mouse(WM_LBUTTONDOWN, false, true);
            break;
          case 6:
          case 7:
            if (pick(0, 1)) px = someX(), py = someY();
            trail += " up(" + std::to_string(px) + "," + std::to_string(py) + ")";
            mouse(WM_LBUTTONUP, false, false);
            break;
          case 8:
            trail += " dblclick";
            mouse(WM_LBUTTONDBLCLK, false, true);
            break;
          case 9: {
            const bool twice = pick(0, 1) != 0;
            trail += twice ? " rdbl" : " rdown";
            mouse(twice ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN, true, true);
            break;
          }
          case 10:
            trail += " rup";
            mouse(WM_RBUTTONUP, true, false);
            break;
          case 11:
          case 12: {
            // Focus on the button now and then, then a key.
            if (pick(0, 1)) mgr->SetFocus(button);
            const WPARAM keys[] = {WPARAM(VK_SPACE), WPARAM(VK_SPACE), WPARAM(VK_RETURN), WPARAM('A'),
                                   WPARAM(VK_LEFT)};
            const WPARAM vk = keys[pick(0, 4)];
            const bool down = pick(0, 2) != 0;
            trail += std::string(" key ") + std::to_string(vk) + (down ? " down" : " up");
            if (pick(0, 3) == 0 && !shift) {
              shift = true;
              expectKey(VK_SHIFT, true);
            }
            expectKey(vk, down);
            if (shift && pick(0, 1)) {
              shift = false;
              expectKey(VK_SHIFT, false);
            }
            break;
          }
          case 13:
            trail += " focus to owner";
            mgr->SetFocus(owner);
            break;
          case 14:
            trail += " deactivate";
            Push(WM_ACTIVATE, WA_INACTIVE, 0);
            Deliver();
            // The capture goes to no window: a press still held is over.
            if (model.capture) {
              model.capture = false;
              model.SetPressed(false);
            }
            Push(WM_ACTIVATE, WA_ACTIVE, 0);
            Deliver();
            break;
          case 15: {
            const bool on = pick(0, 2) != 0;
            trail += on ? " enable" : " disable";
            button->SetFlag(winflag_enabled, on);
            Deliver();
            const bool released = !on && model.capture;
            if (!on && model.enabled) model.SetPressed(false);
            if (!on) model.capture = false;
            model.enabled = on;
            // A released capture sends a move to catch the hover up.
            if (released) settleHover();
            break;
          }
          case 16: {
            const bool on = pick(0, 1) != 0;
            trail += on ? " toggle on" : " toggle off";
            button->SetToggle(on);
            if (model.toggled != on) {
              model.toggled = on;
              model.notices.push_back({kBtnNotifyToggled, on ? 1u : 0u});
            }
            break;
          }
          case 17: {
            const bool on = pick(0, 3) != 0;
            trail += on ? " show" : " hide";
            if (on)
              button->Show();
            else
              button->Hide();
            Deliver();
            model.visible = on;
            // Hidden, the button gives up the focus and leaves the hover at
            // once (a capture keeps the pointer's messages coming).
            if (!on && focused) focusLost();
            if (!on) model.Hover(false);
            break;
          }
          case 18: {
            const sint32 w = (setup.image ? setup.fw : 8) + pick(0, 20), h = (setup.image ? setup.fh : 8) + pick(0, 12);
            trail += " size " + std::to_string(w) + "x" + std::to_string(h);
            model.area = {model.area.left, model.area.top, model.area.left + w, model.area.top + h};
            button->SetSize(w, h);
            Deliver();
            break;
          }
          case 19:
            model.triggerOnDown = !model.triggerOnDown;
            trail += " trigger on down";
            button->SetStyle(kBtnTriggerOnDown, model.triggerOnDown);
            break;
          case 20:
            model.rightClick = !model.rightClick;
            trail += " right click";
            button->SetStyle(kBtnRightClick, model.rightClick);
            break;
          case 21:
            model.track = !model.track;
            trail += " track";
            button->SetStyle(kBtnTrack, model.track);
            break;
          case 22:
            model.noFill = !model.noFill;
            trail += " no fill";
            button->SetStyle(kBtnNoFill, model.noFill);
            break;
          default:
            // The pointer leaves the output window.
            trail += " leave";
            Push(WM_MOUSELEAVE, 0, 0);
            Deliver();
            if (!model.capture) model.Hover(false);
            break;
        }
        if (focused && mgr->GetFocus() != static_cast<cIJQWin*>(button.get())) focusLost();
        Deliver();
        SCOPED_TRACE(testing::Message() << "step " << step << ":" << trail);
        ASSERT_EQ(Notices(id), model.notices);
        ASSERT_EQ(button->HasStyle(kBtnPressed), model.pressed);
        ASSERT_EQ(button->HasStyle(kBtnHighlighted), model.lit);
        ASSERT_EQ(button->IsToggled(), model.toggled);
        ASSERT_EQ(button->HasStyle(kBtnSpaceHeld), model.space);
        ASSERT_EQ(mgr->GetCapture() == static_cast<cIJQWin*>(button.get()), model.capture);
        ASSERT_EQ(Keys(kWinMsgKeyDown), keyDowns);
        ASSERT_EQ(Keys(kWinMsgKeyUp), keyUps);
        ASSERT_EQ(button->GetSoundRequests(), model.sounds);
        if (step % 4 != 0) continue;
        // On screen: a pixel in the middle of where the frame is drawn.
        Frame();
        const sint32 w = model.area.Width(), h = model.area.Height();
        const sint32 frame = model.Frame();
        if (!model.visible) {
          ASSERT_EQ(At(model.area.left + w / 2, model.area.top + h / 2) & 0xFFFFFF, 0u);
        } else if (setup.kind == kBtnKindCheck) {
          // Unscaled at the left edge, centred vertically.
          const sint32 y = model.area.top + (h - setup.fh) / 2 + setup.fh / 2;
          ASSERT_EQ(At(model.area.left + setup.fw / 2, y) & 0xFFFFFF, kEightColours[frame]);
        } else if (setup.image) {
          // Sliced over the whole window: a solid frame everywhere.
          ASSERT_EQ(At(model.area.left + w / 2, model.area.top + h / 2) & 0xFFFFFF, kFourColours[frame]);
        } else if (frame < 0) {
          ASSERT_EQ(At(model.area.left + w / 2, model.area.top) & 0xFFFFFF, 0u);
        } else {
          const uint32 edge = (frame & 1) ? 0x888888u : 0xF8F8F8u;
          ASSERT_EQ(At(model.area.left + w / 2, model.area.top) & 0xFFFFFF, edge);
          ASSERT_EQ(At(model.area.left + 1, model.area.top + h / 2) & 0xFFFFFF, (frame & 2) ? 0xFFFFFFu : 0xC0C0C0u);
        }
      }
      if (shift) Push(WM_KEYUP, VK_SHIFT, LPARAM(0xC0000001));
      if (model.space) Push(WM_KEYUP, VK_SPACE, LPARAM(0xC0000001));
      Push(WM_LBUTTONUP, 0, MAKELPARAM(0, 0));
      Push(WM_RBUTTONUP, 0, MAKELPARAM(0, 0));
      Deliver();
      owner->RemoveChild(button);
      Deliver();
      if (HasFatalFailure()) return;
    }
  }
}

// Presses whose release never reaches the button: the application
// deactivated while the mouse button is held (the capture goes to no window),
// and the focus taken away while the space key is held (its release goes to
// the new focus). Either way the press ends without a click, and the next
// press is a click of its own.
TEST_F(ButtonModel, APressWhoseReleaseIsLostEndsWithoutAClick) {
  cJQRefPtr<cIJQDrawSurface> four = Strip(4, 24, 15, kFourColours);
  struct sCase {
    const char* name;
    bool space;
  } cases[] = {{"deactivated while held", false}, {"focus lost while space is held", true}};
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    owner->got.clear();
    cJQRefPtr<cJQWinBtn> button = Add<cJQWinBtn>({40, 30, 64, 45});
    button->SetStyle(kBtnAutoSize, false);
    ASSERT_TRUE(button->SetImage(kBtnKindStandard, four, nullptr));
    ASSERT_TRUE(button->Create());
    auto clicks = [&] {
      size_t n = 0;
      for (const std::pair<uint32, uint32>& notice : Notices(button->GetID())) n += notice.first == kBtnNotifyClick;
      return n;
    };
    if (c.space) {
      mgr->SetFocus(button);
      Push(WM_KEYDOWN, VK_SPACE, 1);
      Deliver();
      ASSERT_TRUE(button->HasStyle(kBtnSpaceHeld));
    } else {
      Press(50, 36);
      Deliver();
    }
    ASSERT_TRUE(button->HasStyle(kBtnPressed));
    ASSERT_EQ(mgr->GetCapture(), static_cast<cIJQWin*>(button.get()));
    if (c.space) {
      mgr->SetFocus(owner);
      Push(WM_KEYUP, VK_SPACE, LPARAM(0xC0000001));
    } else {
      Push(WM_ACTIVATE, WA_INACTIVE, 0);
      Deliver();
      Push(WM_ACTIVATE, WA_ACTIVE, 0);
      Release(50, 36);
    }
    Deliver();
    EXPECT_FALSE(button->HasStyle(kBtnPressed));
    EXPECT_FALSE(button->HasStyle(kBtnSpaceHeld));
    EXPECT_EQ(mgr->GetCapture(), nullptr);
    EXPECT_EQ(clicks(), 0u);
    Frame();
    EXPECT_NE(At(50, 36) & 0xFFFFFF, kFourColours[2]);  // not drawn pressed
    // A click elsewhere reaches the owner; the next press on the button clicks.
    owner->got.clear();
    Press(120, 100);
    Release(120, 100);
    Deliver();
    EXPECT_EQ(owner->Of(kWinMsgMouseDownL).size(), 1u);
    if (c.space) {
      mgr->SetFocus(button);
      Key(VK_SPACE);
    } else {
      Press(50, 36);
      Release(50, 36);
    }
    Deliver();
    EXPECT_EQ(clicks(), 1u);
    owner->RemoveChild(button);
    Deliver();
  }
}

// ---- The option group with its own buttons, driven through real input ------------------------

namespace {

// The group as its rules describe it: the items in the order they were
// added, where the automatic layout puts them, their toggled bits, the
// selection and the selection notices the owner got.
struct sGroupModel {
  struct sItem {
    uint32 id;
    sint32 w, h, x = 0, y = 0;
    bool toggled = false;
  };
  sint32 left = 10, top = 8, width = 0, height = 0, column = 0;
  bool enabled = true, visible = true;
  uint32 selected = 0;
  std::vector<sItem> items;
  std::vector<uint32> notices;

  sItem* Find(uint32 id) {
    for (sItem& item : items)
      if (item.id == id) return &item;
    return nullptr;
  }
  void Arrange() {
    sint32 x = 4, y = 4, widest = 0;
    for (sItem& item : items) {
      if (y + item.h > height - 4) x += 4 + widest, y = 4;
      widest = std::max(widest, item.w);
      item.x = x, item.y = y;
      y += item.h;
    }
  }
  // The smallest size the automatic layout allows, for the column height.
  std::pair<sint32, sint32> Minimum() const {
    sint32 w = 4, h = 4, x = 4, y = 4, widest = 0;
    for (const sItem& item : items) {
      widest = std::max(widest, item.w);
      if (y + item.h > column - 4) x += 4 + widest, widest = item.w, y = 4;
      w = std::max(w, x + widest), h = std::max(h, y + item.h);
      y += item.h;
    }
    return {w + 4, h + 4};
  }
  void Resize(sint32 w, sint32 h) {
    w = std::max(w, 1), h = std::max(h, 1);
    if (w != width || h != height) {
      column = h;
      const std::pair<sint32, sint32> least = Minimum();
      w = std::clamp(w, least.first, 0xFFFF), h = std::clamp(h, least.second, 0xFFFF);
    }
    width = w, height = h;
    Arrange();
  }
  bool Select(uint32 id) {
    sItem* next = Find(id);
    if (!next) return false;
    if (sItem* previous = Find(selected)) previous->toggled = false;
    selected = id;
    next->toggled = true;
    notices.push_back(id);
    return true;
  }
  void Remove(uint32 id) {
    items.erase(std::find_if(items.begin(), items.end(), [&](const sItem& item) { return item.id == id; }));
    if (selected == id) selected = 0;
  }
};

}  // namespace

// Seeded runs of a group of real check buttons: clicks on the items (and
// beside them), the owner selecting IDs that exist and that do not, adding
// and removing items (the chosen one too, and from the handler of the
// selection notice), resizing, disabling and hiding the group. After every
// step the selection, each item's toggled bit and place, the notices the
// owner got and the box each item shows on screen match the model.
TEST_F(ButtonModel, OptionGroupFollowsItsModelThroughSeededInput) {
  cIJQFont* font = fonts->CreateFontFromFile(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), 11, 0, false);
  ASSERT_NE(font, nullptr) << "fonts-dejavu-core is needed";
  ASSERT_TRUE(font->Open());
  ctrl->SetFont(kOptGrpFontID, font);
  font->Release();
  cJQRefPtr<cIJQDrawSurface> eight = Strip(8, 12, 12, kEightColours);
  const char* const captions[] = {"a", "Large", "Medium size", "xx", "Small"};
  for (uint32 seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    owner->got.clear();
    std::mt19937 random(seed * 104729u);
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    sGroupModel model;
    cJQRefPtr<cJQWinOptGrp> group(new cJQWinOptGrp());
    group->SetID(30);
    group->SetOwner(owner);
    group->SetStyle(kOptGrpCaption, false);
    model.column = 70;
    group->SetAutoFill(0, model.column);
    group->SetArea(model.left, model.top, model.left + 100, model.top + model.column);
    ASSERT_TRUE(owner->AddChild(group));
    model.width = group->GetWidth(), model.height = group->GetHeight();
    uint32 nextId = 1;
    bool removeOnNotice = false, removedOnNotice = false;
    owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
      if (removeOnNotice && m->type == kWinMsgCommand && uint32(m->p1) == kOptGrpMsgSelect) {
        removeOnNotice = false;
        removedOnNotice = true;
        EXPECT_TRUE(group->RemoveItem(uint32(m->p3)));
      }
    };
    auto add = [&] {
      const uint32 id = nextId++;
      ASSERT_TRUE(group->AddItem(id, cJQString(captions[pick(0, 4)]), 0, eight, nullptr));
      cIJQWin* item = group->FindChildByID(id);
      ASSERT_NE(item, nullptr);
      model.items.push_back({id, item->GetWidth(), item->GetHeight()});
      model.Arrange();
    };
    for (int i = pick(2, 4); i > 0; --i) add();
    if (HasFatalFailure()) return;
    std::string trail;
    for (int step = 0; step < 60; ++step) {
      const sint32 op = pick(0, 13);
      switch (op) {
        case 0:
        case 1:
        case 2:
        case 3: {
          // A click on an item, or near one.
          if (model.items.empty()) break;
          const sGroupModel::sItem& item = model.items[size_t(pick(0, sint32(model.items.size()) - 1))];
          const sint32 x = model.left + item.x + pick(-3, item.w + 2), y = model.top + item.y + pick(0, item.h - 1);
          trail += " click(" + std::to_string(x) + "," + std::to_string(y) + ")";
          removeOnNotice = pick(0, 5) == 0;
          if (removeOnNotice) trail += " removed on its notice";
          Press(x, y);
          Release(x, y);
          Deliver();
          Deliver();
          const bool removeIt = removeOnNotice || removedOnNotice;
          removedOnNotice = false;
          // (Beyond the output window's edge nothing is hit.)
          const bool inGroup = x < 160 && y < 120 && x >= model.left && x < model.left + model.width && y >= model.top &&
                               y < model.top + model.height;
          if (model.visible && model.enabled && inGroup) {
            for (sGroupModel::sItem& hit : model.items) {
              if (x < model.left + hit.x || x >= model.left + hit.x + hit.w || y < model.top + hit.y ||
                  y >= model.top + hit.y + hit.h)
                continue;
              hit.toggled = !hit.toggled;
              const uint32 id = hit.id;
              model.Select(id);
              if (removeIt) model.Remove(id);
              break;
            }
          }
          removeOnNotice = false;
          break;
        }
        case 4:
        case 5: {
          const uint32 id = uint32(pick(0, sint32(nextId)));
          trail += " select " + std::to_string(id);
          // An ID no item has changes nothing: the chosen item stays shown so.
          ASSERT_EQ(group->SelectItem(id), model.Select(id));
          Deliver();
          break;
        }
        case 6:
          if (model.items.size() >= 7) break;
          trail += " add";
          add();
          if (HasFatalFailure()) return;
          break;
        case 7:
        case 8: {
          // The chosen item most of the time.
          const uint32 id = pick(0, 2) != 0 && model.selected ? model.selected : uint32(pick(0, sint32(nextId)));
          trail += " remove " + std::to_string(id);
          const bool found = model.Find(id) != nullptr;
          ASSERT_EQ(group->RemoveItem(id), found);
          if (found) model.Remove(id);
          Deliver();
          break;
        }
        case 9:
        case 10: {
          const sint32 w = pick(20, 200), h = pick(20, 110);
          trail += " size " + std::to_string(w) + "x" + std::to_string(h);
          group->SetSize(w, h);
          model.Resize(w, h);
          break;
        }
        case 11: {
          const bool on = pick(0, 2) != 0;
          trail += on ? " enable" : " disable";
          group->SetFlag(winflag_enabled, on);
          model.enabled = on;
          break;
        }
        default: {
          const bool on = pick(0, 2) != 0;
          trail += on ? " show" : " hide";
          if (on)
            group->Show();
          else
            group->Hide();
          model.visible = on;
          break;
        }
      }
      Deliver();
      SCOPED_TRACE(testing::Message() << "step " << step << ":" << trail);
      uint32 selected = 99;
      group->GetSelectedItem(&selected);
      ASSERT_EQ(selected, model.selected);
      std::vector<uint32> told;
      for (const cJQWinMessage& m : owner->Of(kWinMsgCommand))
        if (uint32(m.p1) == kOptGrpMsgSelect && uint32(m.p2) == 30) told.push_back(uint32(m.p3));
      ASSERT_EQ(told, model.notices);
      ASSERT_EQ(group->GetWidth(), model.width);
      ASSERT_EQ(group->GetHeight(), model.height);
      size_t buttons = 0;
      for (uint32 id = 1; id < nextId; ++id) {
        cJQRefPtr<cIJQWinBtn> item;
        const bool has = group->GetItem(id, item.AsOutParam());
        buttons += has;
        const sGroupModel::sItem* want = model.Find(id);
        ASSERT_EQ(has, want != nullptr) << "item " << id;
        if (!want) continue;
        ASSERT_EQ(item->IsToggled(), want->toggled) << "item " << id;
        ASSERT_EQ(item->GetWindow()->IsEnabled(), model.enabled) << "item " << id;
        ASSERT_EQ(item->GetWindow()->GetLeft(), want->x) << "item " << id;
        ASSERT_EQ(item->GetWindow()->GetTop(), want->y) << "item " << id;
      }
      ASSERT_EQ(buttons, model.items.size());
      if (step % 3 != 0 || !model.visible) continue;
      // Each item's box: checked or not, highlighted under the pointer,
      // greyed while the group is disabled.
      Frame();
      for (const sGroupModel::sItem& item : model.items) {
        const sint32 x = model.left + item.x + 6, y = model.top + item.y + (item.h - 12) / 2 + 6;
        if (x >= model.left + model.width || y >= model.top + model.height || x >= 160 || y >= 120) continue;
        const uint32 colour = At(x, y) & 0xFFFFFF;
        const sint32 k = (model.enabled ? 0 : 6) + (item.toggled ? 0 : 1);
        const bool lit = model.enabled && colour == kEightColours[k + 2];
        ASSERT_TRUE(colour == kEightColours[k] || lit) << "item " << item.id << " at " << item.x << "," << item.y << " " << item.w << "x" << item.h << " in " << model.width << "x" << model.height << " shows " << std::hex << colour;
      }
    }
    owner->onMessage = nullptr;
    owner->RemoveChild(group);
    Deliver();
  }
}

// Items added to a disabled group are disabled with the others: a click on
// one changes nothing.
TEST_F(ButtonModel, AnItemAddedToADisabledGroupTakesNoClick) {
  cIJQFont* font = fonts->CreateFontFromFile(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), 11, 0, false);
  ASSERT_NE(font, nullptr) << "fonts-dejavu-core is needed";
  ASSERT_TRUE(font->Open());
  ctrl->SetFont(kOptGrpFontID, font);
  font->Release();
  cJQRefPtr<cIJQDrawSurface> eight = Strip(8, 12, 12, kEightColours);
  cJQRefPtr<cJQWinOptGrp> group(new cJQWinOptGrp());
  group->SetID(30);
  group->SetStyle(kOptGrpCaption, false);
  group->SetArea(10, 10, 150, 110);
  ASSERT_TRUE(owner->AddChild(group));
  ASSERT_TRUE(group->AddItem(1, cJQString("One"), 0, eight, nullptr));
  group->SetFlag(winflag_enabled, false);
  ASSERT_TRUE(group->AddItem(2, cJQString("Two"), 0, eight, nullptr));
  ASSERT_TRUE(group->SizeToContent());
  cIJQWin* two = group->FindChildByID(2);
  ASSERT_NE(two, nullptr);
  EXPECT_FALSE(two->IsEnabled());
  Press(10 + two->GetLeft() + 4, 10 + two->GetTop() + 4);
  Release(10 + two->GetLeft() + 4, 10 + two->GetTop() + 4);
  Deliver();
  Deliver();
  uint32 selected = 99;
  group->GetSelectedItem(&selected);
  EXPECT_EQ(selected, 0u);
  // Enabled again, the group's items all take clicks.
  group->SetFlag(winflag_enabled, true);
  EXPECT_TRUE(two->IsEnabled());
  Press(10 + two->GetLeft() + 4, 10 + two->GetTop() + 4);
  Release(10 + two->GetLeft() + 4, 10 + two->GetTop() + 4);
  Deliver();
  Deliver();
  group->GetSelectedItem(&selected);
  EXPECT_EQ(selected, 2u);
}

// A menu opened without a loop whose owner acts on its choice at once, from
// the handler of the notice: the menu opened again there (a sub-menu built
// in the same menu) stays open; one closed there stays closed. Each commit
// tells the owner once.
TEST_F(ButtonModel, PieMenuOwnerActingOnItsNotice) {
  struct sCase {
    const char* name;
    bool escape;   // cancelled by Escape instead of chosen by a click
    bool reopen;   // the handler opens the menu again with new items, else closes it
    bool destroy;  // the handler destroys the menu instead
  } cases[] = {{"chosen, opened again", false, true, false},
               {"chosen, closed", false, false, false},
               {"chosen, destroyed", false, false, true},
               {"cancelled, opened again", true, true, false}};
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    owner->got.clear();
    cJQRefPtr<cJQWinPieMenu> menu(new cJQWinPieMenu());
    menu->SetOwner(owner);
    for (const char* text : {"North", "East", "South", "West"}) menu->AddItem(cJQString(text), nullptr);
    ASSERT_TRUE(main->AddChild(menu));
    ASSERT_TRUE(menu->Create());
    int handled = 0;
    owner->onMessage = [&](cLogWin*, cJQWinMessage* m) {
      if (m->type != kWinMsgCommand) return;
      const uint32 code = uint32(m->p1);
      if (code != kPieMenuNotifyChosen && code != kPieMenuNotifyCancelled) return;
      if (handled++) return;
      if (c.destroy) {
        main->DestroyChild(menu);
        return;
      }
      if (!c.reopen) {
        menu->Close();
        return;
      }
      menu->ClearItems();
      menu->AddItem(cJQString("Back"), nullptr);
      menu->AddItem(cJQString("More"), nullptr);
      menu->Open(80, 60, false, 1);
    };
    MoveTo(80, 60, false);
    menu->Open(80, 60, false, 1);
    ASSERT_TRUE(menu->IsOpen());
    if (c.escape) {
      mgr->SetFocus(menu);
      ASSERT_EQ(mgr->GetFocus(), static_cast<cIJQWin*>(menu.get()));
      Key(VK_ESCAPE);
    } else {
      // Press and release on the north label.
      const sJQWinPieItem* north = menu->GetItemRecord(0);
      ASSERT_NE(north, nullptr);
      const sint32 x = menu->GetMenuLeft() + north->x + north->width / 2;
      const sint32 y = menu->GetMenuTop() + north->y + north->height / 2;
      MoveTo(x, y, false);
      Press(x, y);
      Release(x, y);
    }
    Deliver();
    owner->onMessage = nullptr;
    EXPECT_EQ(handled, 1);
    size_t commits = 0;
    for (const cJQWinMessage& m : owner->Of(kWinMsgCommand))
      commits += uint32(m.p1) == kPieMenuNotifyChosen || uint32(m.p1) == kPieMenuNotifyCancelled;
    EXPECT_EQ(commits, 1u);
    EXPECT_EQ(menu->IsOpen(), c.reopen);
    EXPECT_EQ(menu->IsVisible(), c.reopen);
    EXPECT_EQ(mgr->GetCapture() == static_cast<cIJQWin*>(menu.get()), c.reopen);
    EXPECT_EQ(menu->GetItemCount(), c.reopen ? 2 : 4);
    EXPECT_EQ(menu->GetParent() != nullptr, !c.destroy);
    // Opened again, the menu takes the item under the pointer afresh: the
    // new north item after a click on the north label; none after Escape.
    if (c.reopen) {
      EXPECT_EQ(menu->GetHotItem(), c.escape ? -1 : 0);
    }
    menu->Close();
    main->RemoveChild(menu);
    Deliver();
  }
}

// ---- The pie menu opened without a loop ----------------------------------------------------------

namespace {

// The menu's open, choose and close rules for a menu opened without a loop:
// the hot item, the pressed and shifted flags, what it tells its owner, and
// whether it is open and holds the pointer. Where the labels sit is the
// menu's layout, read from it.
struct sPieRun {
  bool open = false, active = false, pressed = false, shifted = false, openedPressed = false, capture = false;
  bool secondClick = true;
  sint32 hot = -1, closeMode = 1, inner = 8;
  double distance = 0;
  std::vector<uint32> notes;

  void SetHot(sint32 index, sint32 count, bool commit) {
    if (index != -1) index = count == 0 ? -1 : std::clamp(index, 0, count - 1);
    hot = index;
    notes.push_back(kPieMenuNotifyHotChanged);
    if (!commit) return;
    notes.push_back(hot != -1 ? kPieMenuNotifyChosen : kPieMenuNotifyCancelled);
    if (closeMode != 0) Close();
  }
  void Close() { open = active = capture = false; }
  // `hit` is the item at the point, `far` its distance from the centre.
  void Move(sint32 hit, double far, sint32 count) {
    if (!active) return;
    distance = far;
    if (hit != hot) SetHot(hit, count, false);
    notes.push_back(kPieMenuNotifyMouseMove);
  }
  void Down(sint32 hit, double far, sint32 count) {
    openedPressed = false;
    if (pressed && secondClick) return Up(hit, far, count);
    Move(hit, far, count);
    pressed = true;
  }
  void Up(sint32 hit, double far, sint32 count) {
    openedPressed = false;
    Move(hit, far, count);
    if (active) {
      if (pressed || (!shifted && distance > inner))
        SetHot(hot, count, true);
      else
        pressed = true;
    }
    shifted = false;
  }
};

}  // namespace

// Seeded runs of a menu of one to four items opened at a point with Open:
// the pointer over labels and the centre, presses and releases, Escape, and
// the owner's calls while it is open (items disabled and enabled again, the
// items rebuilt and laid out again, the menu opened elsewhere, closed),
// with the application deactivated now and then. After every step the
// menu's state, the capture and what it told its owner match the rules.
TEST_F(ButtonModel, PieMenuOpenedWithoutALoopFollowsItsRules) {
  const char* const texts[] = {"N", "E", "S", "W"};
  size_t chosen = 0, cancelled = 0;
  for (uint32 seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed * 15485863u);
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    owner->got.clear();
    cJQRefPtr<cJQWinPieMenu> menu(new cJQWinPieMenu());
    menu->SetOwner(owner);
    menu->SetItemDistances(30, 15);
    sint32 count = pick(1, 4);
    std::vector<bool> enabled(size_t(count), true);
    for (sint32 i = 0; i < count; ++i) menu->AddItem(cJQString(texts[i]), nullptr);
    ASSERT_TRUE(main->AddChild(menu));
    ASSERT_TRUE(menu->Create());
    sPieRun run;
    run.secondClick = pick(0, 3) != 0;
    menu->SetSecondClickChooses(run.secondClick);
    sint32 px = 80, py = 60;
    MoveTo(px, py, false);
    Deliver();
    // The item at a point of the main window, and its distance from the
    // centre: a label's middle is that label's item; the centre no item.
    struct sPoint {
      sint32 x, y, item;
    };
    auto points = [&] {
      std::vector<sPoint> out;
      const sint32 cx = menu->GetLeft() + menu->GetCentreOffsetX(), cy = menu->GetTop() + menu->GetCentreOffsetY();
      out.push_back({cx, cy, -1});
      for (sint32 i = 0; i < count; ++i) {
        const sJQWinPieItem* item = menu->GetItemRecord(i);
        if (!enabled[size_t(i)] || item->width <= 0) continue;
        out.push_back({menu->GetLeft() + item->x + item->width / 2, menu->GetTop() + item->y + item->height / 2, i});
      }
      return out;
    };
    auto distanceOf = [&](sint32 x, sint32 y) {
      const double dx = x - (menu->GetLeft() + menu->GetCentreOffsetX()),
                   dy = y - (menu->GetTop() + menu->GetCentreOffsetY());
      return std::sqrt(dx * dx + dy * dy);
    };
    // The label under the point, else the sector by the angle from the
    // centre (north first, clockwise), outside the inner radius.
    auto itemAt = [&](sint32 x, sint32 y) {
      const sint32 dx = x - (menu->GetLeft() + menu->GetCentreOffsetX()),
                   dy = y - (menu->GetTop() + menu->GetCentreOffsetY());
      if (dx * dx + dy * dy < 1) return -1;
      for (sint32 i = 0; i < count; ++i) {
        const sJQWinPieItem* item = menu->GetItemRecord(i);
        const sint32 lx = x - menu->GetLeft(), ly = y - menu->GetTop();
        if (enabled[size_t(i)] && lx >= item->x && lx < item->x + item->width && ly >= item->y &&
            ly < item->y + item->height)
          return i;
      }
      if (dx * dx + dy * dy <= menu->GetInnerRadius() * menu->GetInnerRadius()) return -1;
      const sint32 sectors = count <= 2 ? 2 : 4;
      double compass = std::atan2(double(dx), double(-dy)) * 180.0 / 3.141592653589793;
      if (compass < 0) compass += 360.0;
      const sint32 sector = sint32(std::floor(compass / (360.0 / sectors) + 0.5)) % sectors;
      return sector < count && enabled[size_t(sector)] ? sector : -1;
    };
    auto overMenu = [&](sint32 x, sint32 y) {
      return menu->IsVisible() && x >= menu->GetLeft() && x < menu->GetRight() && y >= menu->GetTop() &&
             y < menu->GetBottom();
    };
    // Opened at a point near the middle, with the button held or not.
    auto open = [&] {
      const sint32 x = pick(70, 90), y = pick(56, 64);
      const bool held = pick(0, 2) == 0;
      run.closeMode = pick(0, 4) == 0 ? 0 : 1;
      menu->Open(x, y, held, run.closeMode);
      mgr->SetFocus(menu);
      run.open = run.active = run.capture = true;
      run.pressed = false;
      run.openedPressed = held;
      run.hot = -1;
      // Placed inside the main window: moved when it did not fit.
      const sint32 left = x - menu->GetCentreOffsetX(), top = y - menu->GetCentreOffsetY();
      run.inner = menu->GetInnerRadius();
      run.shifted = left < 0 || top < 0 || left + menu->GetMenuWidth() > 160 || top + menu->GetMenuHeight() > 120;
      run.Move(itemAt(px, py), distanceOf(px, py), count);
      run.SetHot(run.hot, count, false);
      Deliver();
    };
    open();
    std::string trail;
    for (int step = 0; step < 50; ++step) {
      const sint32 op = pick(0, 15);
      // The next pointer position: a label's middle or the centre.
      auto aim = [&] {
        const std::vector<sPoint> at = points();
        const sPoint& p = at[size_t(pick(0, sint32(at.size()) - 1))];
        px = p.x, py = p.y;
      };
      // Mouse input goes to the menu while it holds the pointer, or where
      // the pointer is over it.
      auto reaches = [&] { return run.capture || overMenu(px, py); };
      switch (op) {
        case 0:
        case 1:
        case 2:
          aim();
          trail += " move(" + std::to_string(px) + "," + std::to_string(py) + ")";
          if (reaches()) run.Move(itemAt(px, py), distanceOf(px, py), count);
          MoveTo(px, py, false);
          break;
        case 3:
        case 4:
          if (pick(0, 1)) aim();
          trail += " down(" + std::to_string(px) + "," + std::to_string(py) + ")";
          if (reaches()) run.Down(itemAt(px, py), distanceOf(px, py), count);
          Press(px, py);
          break;
        case 5:
        case 6:
          if (pick(0, 1)) aim();
          trail += " up(" + std::to_string(px) + "," + std::to_string(py) + ")";
          if (reaches()) run.Up(itemAt(px, py), distanceOf(px, py), count);
          Release(px, py);
          break;
        case 7:
          trail += " escape";
          if (mgr->GetFocus() == static_cast<cIJQWin*>(menu.get())) {
            run.hot = -1;
            run.notes.push_back(kPieMenuNotifyCancelled);
            run.Close();
          }
          Key(VK_ESCAPE);
          break;
        case 8: {
          const sint32 i = pick(0, count - 1);
          const bool on = pick(0, 1) != 0;
          trail += std::string(on ? " enable " : " disable ") + std::to_string(i);
          enabled[size_t(i)] = on;
          menu->EnableItem(i, on);
          break;
        }
        case 9:
          // Rebuilt in place and laid out again where it is.
          count = pick(1, 4);
          trail += " rebuilt with " + std::to_string(count);
          menu->ClearItems();
          run.hot = -1;
          enabled.assign(size_t(count), true);
          for (sint32 i = 0; i < count; ++i) menu->AddItem(cJQString(texts[(i + step) % 4]), nullptr);
          menu->Relayout();
          break;
        case 10:
          trail += " deactivate";
          Push(WM_ACTIVATE, WA_INACTIVE, 0);
          Deliver();
          Push(WM_ACTIVATE, WA_ACTIVE, 0);
          run.capture = false;
          break;
        case 11:
          trail += " close";
          menu->Close();
          run.Close();
          break;
        default:
          trail += " open";
          open();
          break;
      }
      Deliver();
      SCOPED_TRACE(testing::Message() << "step " << step << ":" << trail);
      std::vector<uint32> told;
      for (const cJQWinMessage& m : owner->Of(kWinMsgCommand))
        if (uint32(m.p1) >= kPieMenuNotifyMouseMove && uint32(m.p1) <= kPieMenuNotifyKey) told.push_back(uint32(m.p1));
      ASSERT_EQ(told, run.notes);
      ASSERT_EQ(menu->GetHotItem(), run.hot);
      ASSERT_EQ(menu->IsOpen(), run.open);
      ASSERT_EQ(menu->IsActive(), run.active);
      ASSERT_EQ(menu->IsPressed(), run.pressed);
      ASSERT_EQ(menu->IsShifted(), run.shifted);
      ASSERT_EQ(menu->IsOpenedPressed(), run.openedPressed);
      ASSERT_EQ(menu->IsVisible(), run.open);
      ASSERT_EQ(mgr->GetCapture() == static_cast<cIJQWin*>(menu.get()), run.capture);
      if (!run.open) {
        trail += " open";
        open();
      }
    }
    for (uint32 note : run.notes) chosen += note == kPieMenuNotifyChosen, cancelled += note == kPieMenuNotifyCancelled;
    menu->Close();
    main->RemoveChild(menu);
    Deliver();
  }
  // The runs chose items and cancelled the menu, both many times.
  EXPECT_GT(chosen, 20u);
  EXPECT_GT(cancelled, 20u);
}
