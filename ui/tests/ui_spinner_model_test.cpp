// The spinner driven as a user drives it, in each of its three layouts
// (buttons only, digit box left, digit box right): pointer moves, presses
// and holds on the arrows with the control clock advanced between draw
// passes, releases anywhere, the wheel, keys with the focus on the spinner
// or elsewhere, and the owner's calls in between (values, ranges and steps
// at and beyond the 32-bit ends, disabling, hiding, captions of its own).
// A plain model of the spinner follows every step; after each one the
// value, the caption, the parts pressed and hovered, the capture and the
// focus, the notices and forwarded keys the owner got, and the frame each
// arrow is drawn with are compared with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>

#include "ui/controls/JQWinSpinner.h"
#include "ui/tests/support/UIValueControlsFixture.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

uint32 SpinnerCellColour(sint32 i) { return 0x204060u + uint32(i) * 0x0B0D09u; }

uint32 gSpinnerClock = 0;
uint32 SpinnerClock() { return gSpinnerClock; }

class SpinnerModel : public cUIValueControlsFixture {
 protected:
  void SetUp() override {
    gSpinnerClock = 10000;
    StartValueControls(160, 120, &SpinnerClock);
  }
  void TearDown() override { StopValueControls(); }
};

// One layout: where the spinner sits, its placement, the size of one
// button cell of its image (four frames across, up row over down row) and
// where in the image the frames start, in cells (a source rectangle is
// given when they do not start at the corner).
struct sLayout {
  const char* name;
  sint32 placement;
  cJQRect area;
  sint32 bw, bh;
  sint32 ox = 0, oy = 0;
  sint32 Columns() const { return 4 + ox; }
  // The colour of a frame of the up (1) or down (2) arrow in the image.
  uint32 FrameColour(uint32 part, uint32 frame) const {
    return SpinnerCellColour((sint32(part) - 1 + oy) * Columns() + ox + sint32(frame));
  }
};

// The spinner as its rules describe it.
struct sModel {
  sLayout layout;
  sint64 min = 0, max = 0, step = 1, value = 0;
  uint32 pressed = 0, hover = 0, delay = 400, since = 0;
  bool capture = false, focus = false, enabled = true, visible = true, autonumber = true;
  std::string caption = "0";
  size_t notices = 0;

  sint32 W() const { return layout.area.Width(); }
  sint32 H() const { return layout.area.Height(); }
  bool Over(sint32 x, sint32 y) const {
    return visible && x >= layout.area.left && x < layout.area.right && y >= layout.area.top && y < layout.area.bottom;
  }
  // The part under a point of the main window: the digit box and the
  // outside are 0, the upper half of the button column 1, the lower half 2.
  uint32 Hit(sint32 x, sint32 y) const {
    if (!Over(x, y)) return 0;
    const sint32 lx = x - layout.area.left, ly = y - layout.area.top;
    if (layout.placement == 1 && lx < W() - layout.bw) return 0;
    if (layout.placement == 2 && lx > layout.bw) return 0;
    return ly < H() / 2 ? 1 : 2;
  }
  void Set(sint64 v) {
    if (v < min) v = min;
    if (v > max) v = max;
    if (v == value) return;
    value = v;
    if (autonumber) caption = std::to_string(v);
    ++notices;
  }
  void StepPart(uint32 part) {
    if (part == 1) Set(std::clamp<sint64>(value + step, INT_MIN, INT_MAX));
    if (part == 2) Set(std::clamp<sint64>(value - step, INT_MIN, INT_MAX));
  }
  // The frame an arrow is drawn with: 0 disabled, 1 normal, 2 held under the
  // pointer, 3 under the pointer with nothing held.
  uint32 Frame(uint32 part) const {
    if (!enabled) return 0;
    if (pressed == part && hover == part) return 2;
    if (pressed == 0 && hover == part) return 3;
    return 1;
  }
  // Where the middle of an arrow is drawn, in the main window.
  std::pair<sint32, sint32> ArrowMiddle(uint32 part) const {
    const sint32 x = (layout.placement == 1 ? W() - layout.bw : 0) + layout.bw / 2;
    const sint32 top = part == 1 ? 0 : H() / 2, height = part == 1 ? H() / 2 : H() - H() / 2;
    const sint32 y = top + (height - layout.bh) / 2 + layout.bh / 2;
    return {layout.area.left + x, layout.area.top + y};
  }
};

}  // namespace

TEST_F(SpinnerModel, FollowsItsModelThroughSeededInput) {
  const sLayout layouts[] = {
      {"buttons only", 0, {30, 30, 50, 50}, 8, 6},
      {"digits left", 1, {10, 10, 50, 40}, 10, 8},
      {"digits right", 2, {20, 60, 70, 84}, 10, 8, 1, 1},
  };
  struct sRange {
    sint32 min, max, step;
  } ranges[] = {{0, 10, 1}, {-7, 7, 3}, {5, 3, 1}, {INT_MIN, INT_MAX, INT_MAX}, {INT_MAX - 3, INT_MAX, 2},
                {INT_MIN, INT_MIN + 4, -3}};
  for (const sLayout& layout : layouts) {
    for (uint32 seed = 1; seed <= 4; ++seed) {
      const sRange& range = ranges[(seed * 5 + uint32(layout.placement)) % std::size(ranges)];
      SCOPED_TRACE(testing::Message() << layout.name << " seed " << seed << " range " << range.min << " .. "
                                      << range.max << " step " << range.step);
      owner->got.clear();
      cJQRefPtr<cJQWinSpinner> spinner = Add<cJQWinSpinner>(layout.area);
      cJQRefPtr<cIJQDrawSurface> image =
          CellGrid(layout.Columns(), 2 + layout.oy, layout.bw, layout.bh, &SpinnerCellColour);
      if (layout.ox || layout.oy) {
        const cJQRect source{layout.ox * layout.bw, layout.oy * layout.bh, layout.Columns() * layout.bw,
                             (2 + layout.oy) * layout.bh};
        ASSERT_TRUE(spinner->SetButtonImageRect(image, &source));
      } else {
        ASSERT_TRUE(spinner->SetButtonImage(image));
      }
      ASSERT_TRUE(spinner->SetDigitsPlacement(layout.placement));
      spinner->SetRange(range.min, range.max);
      spinner->SetStep(range.step);
      ASSERT_TRUE(spinner->Create());
      sModel model{layout, range.min, range.max, range.step};
      std::mt19937 random(seed * 2654435761u + uint32(layout.placement));
      auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
      const cJQRect& a = layout.area;
      // A point near the spinner most of the time, anywhere now and then.
      auto someX = [&] { return pick(0, 4) == 0 ? pick(0, 159) : pick(a.left - 4, a.right + 3); };
      auto someY = [&] { return pick(0, 4) == 0 ? pick(0, 119) : pick(a.top - 4, a.bottom + 3); };
      sint32 pointerX = 0, pointerY = 0;  // where the window manager last saw the pointer
      // A move the spinner hears of: it holds the capture or lies under the pointer.
      auto moved = [&](sint32 x, sint32 y) {
        pointerX = x, pointerY = y;
        if (!model.capture && !model.Over(x, y)) return;
        const uint32 hover = model.Hit(x, y);
        if (hover == model.hover) return;
        model.hover = hover;
        if (model.pressed != 0) {
          model.delay = 400;
          model.since = gSpinnerClock;
        } else if (hover != 0) {
          model.capture = true;
        } else {
          model.capture = false;
        }
      };
      for (int step = 0; step < 200; ++step) {
        sint32 op = pick(0, 15);
        if (op > 13 || (op >= 12 && pick(0, 2) != 0)) op = model.pressed != 0 ? 6 : 0;  // holds get their passes
        SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
        // Disabled, the spinner takes no presses, releases or keys; it still
        // follows the pointer.
        if (!model.enabled && op >= 2 && op <= 4) continue;
        switch (op) {
          case 0:
          case 1: {
            const sint32 x = someX(), y = someY();
            MoveTo(x, y, model.pressed != 0);
            moved(x, y);
            break;
          }
          case 2: {
            const sint32 x = someX(), y = someY();
            if (pick(0, 1)) {  // the pointer comes first, or the press lands where it jumped to
              MoveTo(x, y, false);
              moved(x, y);
            }
            Press(x, y);
            pointerX = x, pointerY = y;
            if (model.capture || model.Over(x, y)) {
              model.focus = true;
              model.pressed = model.Hit(x, y);
              model.delay = 400;
              model.since = gSpinnerClock;
              model.StepPart(model.pressed);
              if (model.pressed != 0) model.capture = true;
            } else {
              model.focus = false;  // the owner under the pointer takes it
            }
            break;
          }
          case 3: {
            const sint32 x = someX(), y = someY();
            Release(x, y);
            pointerX = x, pointerY = y;
            if (model.capture || model.Over(x, y)) {
              model.delay = 400;
              const bool lets = model.hover == 0 && model.capture;
              model.pressed = 0;
              if (lets) {
                model.capture = false;
                moved(x, y);  // the manager's catch-up move, after the release
              }
            }
            break;
          }
          case 4: {  // a key, with the focus where the clicks left it
            static const UINT keys[] = {VK_UP, VK_DOWN, VK_HOME, VK_END, 'Q', VK_TAB};
            const UINT key = keys[pick(0, 5)];
            auto count = [&](uint32 type) {
              size_t n = 0;
              for (const cJQWinMessage& m : owner->Of(type)) n += m.p1 == key;
              return n;
            };
            const size_t downsBefore = count(kWinMsgKeyDown), upsBefore = count(kWinMsgKeyUp);
            Key(key);
            if (model.focus) {
              if (key == VK_UP) model.StepPart(1);
              if (key == VK_DOWN) model.StepPart(2);
              if (key == VK_HOME) model.Set(model.min);
              if (key == VK_END) model.Set(model.max);
              // Keys it does not take and every release go on to the owner.
              const bool own = key == VK_UP || key == VK_DOWN || key == VK_HOME || key == VK_END;
              ASSERT_EQ(count(kWinMsgKeyDown) - downsBefore, own ? 0u : 1u) << "key " << key;
              ASSERT_EQ(count(kWinMsgKeyUp) - upsBefore, 1u) << "key " << key;
            }
            break;
          }
          case 5: {  // the wheel over the spinner changes nothing
            MoveTo(a.left + model.W() - 2, a.top + 2, model.pressed != 0);
            moved(a.left + model.W() - 2, a.top + 2);
            Wheel(a.left + model.W() - 2, a.top + 2, pick(0, 1) ? 120 : -120);
            Pump();
            break;
          }
          case 6:
          case 7:
          case 8: {  // time passes; the draw pass repeats a held arrow under the pointer
            static const uint32 waits[] = {0, 30, 50, 51, 120, 351, 401, 5000};
            gSpinnerClock += waits[pick(0, 7)];
            Frame();
            if (model.pressed != 0 && model.pressed == model.hover && gSpinnerClock - model.since > model.delay) {
              model.StepPart(model.pressed);
              if (model.delay > 50) model.delay -= 50;
              model.since = gSpinnerClock;
            }
            for (uint32 part : {1u, 2u}) {
              if (!model.visible) break;
              const auto [x, y] = model.ArrowMiddle(part);
              ASSERT_EQ(At(x, y) & 0xFFFFFF, layout.FrameColour(part, model.Frame(part))) << "arrow " << part;
            }
            break;
          }
          case 9: {  // the owner sets a value, in range or far beyond it
            const sint32 v = pick(0, 1) ? pick(-12, 12) : pick(0, 1) ? (pick(0, 1) ? INT_MAX : INT_MIN)
                                                                  : pick(INT_MIN, INT_MAX);
            spinner->SetValue(v);
            model.Set(v);
            break;
          }
          case 10: {  // a new range (kept as given, the value not clamped to it) or a new step
            if (pick(0, 1)) {
              const sint32 lo = pick(0, 3) == 0 ? INT_MIN : pick(-15, 15);
              const sint32 hi = pick(0, 3) == 0 ? INT_MAX : pick(-15, 15);
              spinner->SetRange(lo, hi);
              model.min = lo, model.max = hi;
            } else {
              const sint32 s = pick(0, 4) == 0 ? (pick(0, 1) ? INT_MAX : INT_MIN) : pick(-4, 4);
              spinner->SetStep(s);
              model.step = s;
            }
            break;
          }
          case 11:  // the focus moves elsewhere, or to the spinner
            if (pick(0, 1)) {
              mgr->SetFocus(owner);
              model.focus = false;
            } else if (model.enabled && model.visible) {
              mgr->SetFocus(spinner);
              model.focus = true;
            }
            break;
          case 12:  // disabled (losing the capture, the focus and any hold) or enabled again
            if (model.enabled) {
              spinner->SetFlag(winflag_enabled, false);
              Pump();
              model.enabled = false;
              model.focus = false;
              model.pressed = model.hover = 0;
              model.delay = 400;
              if (model.capture) {
                model.capture = false;
                moved(pointerX, pointerY);  // the catch-up move of the released capture
              }
            } else {
              spinner->SetFlag(winflag_enabled, true);
              model.enabled = true;
            }
            break;
          case 13:
            if (pick(0, 1)) {  // hidden (letting go of the capture, the focus and any hold) or shown again
              model.visible = !model.visible;
              spinner->SetFlag(winflag_visible, model.visible);
              Pump();
              if (!model.visible) {
                model.capture = model.focus = false;
                model.pressed = model.hover = 0;
                model.delay = 400;
              }
            } else {  // the caption written by the value, or left to the owner
              model.autonumber = !model.autonumber;
              ASSERT_TRUE(spinner->SetStyle(kSpinnerAutoNumber, model.autonumber));
              if (!model.autonumber) {
                model.caption = "about " + std::to_string(pick(1, 9));
                spinner->SetCaption(cJQString(model.caption.c_str()));
              }
            }
            break;
        }
        ASSERT_FALSE(HasFatalFailure());
        sint32 value = 0;
        spinner->GetValue(&value);
        ASSERT_EQ(value, model.value);
        ASSERT_EQ(mgr->GetCapture() == spinner.get(), model.capture);
        ASSERT_EQ(spinner->GetPressedPart(), model.pressed);
        ASSERT_EQ(spinner->GetHoverPart(), model.hover);
        if (model.enabled && op != 12) {
          ASSERT_EQ(mgr->GetFocus() == spinner.get(), model.focus);
        }
        const std::vector<cJQWinMessage> sent = owner->Of(kSpinnerMsgValue);
        ASSERT_EQ(sent.size(), model.notices);
        if (!sent.empty()) {
          EXPECT_EQ(sent.back().p1, 12u);
          EXPECT_EQ(sint32(sent.back().p2), value);
        }
        const cJQString caption = spinner->GetCaption();
        ASSERT_EQ(std::string(caption.Data(), caption.Length()), model.caption);
      }
      Release(0, 0);
      main->DestroyChildren();
      owner = new cLogWin(90, {0, 0, 160, 120});
      ASSERT_TRUE(main->AddChild(owner));
    }
  }
}

// The caption in the digit box takes the colour of the spinner's state:
// the normal one, the one for the pointer over an arrow, the disabled one.
TEST_F(SpinnerModel, CaptionColourFollowsTheHoverAndTheEnabledState) {
  cIJQFont* font = fonts->CreateFontFromFile(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), 18, 0,
                                             false);
  ASSERT_NE(font, nullptr) << "fonts-dejavu-core is needed";
  cJQRefPtr<cIJQFont> fontHeld;
  fontHeld.Attach(font);
  ASSERT_TRUE(font->Open());
  const uint32 colours[3] = {0xC02020, 0x20A020, 0x2020C0};  // normal, hover, disabled
  const cJQRect area{10, 10, 90, 40};
  cJQRefPtr<cJQWinSpinner> spinner = Add<cJQWinSpinner>(area);
  ASSERT_TRUE(spinner->SetButtonImage(CellGrid(4, 2, 10, 8, &SpinnerCellColour)));
  ASSERT_TRUE(spinner->SetDigitsPlacement(1));
  ASSERT_TRUE(spinner->SetFont(font));
  for (uint32 i = 0; i < 3; ++i) ASSERT_TRUE(spinner->SetTextColorValue(i, colours[i]));
  spinner->SetRange(0, 99999);
  ASSERT_TRUE(spinner->Create());
  spinner->SetValue(11111);
  const struct {
    const char* what;
    sint32 x, y;  // where the pointer rests
    bool enabled;
    uint32 colour;
  } cases[] = {
      {"pointer on the digits", 30, 25, true, 0},
      {"pointer on the up arrow", 85, 15, true, 1},
      {"pointer on the down arrow", 85, 35, true, 1},
      {"pointer off the spinner", 150, 100, true, 0},
      {"disabled, pointer on the up arrow", 85, 15, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spinner->SetFlag(winflag_enabled, c.enabled);
    MoveTo(c.x, c.y, false);
    Frame();
    size_t found[3] = {};
    for (sint32 y = area.top; y < area.bottom; ++y)
      for (sint32 x = area.left; x < area.right - 10; ++x)
        for (uint32 i = 0; i < 3; ++i) found[i] += (At(x, y) & 0xFFFFFF) == colours[i];
    for (uint32 i = 0; i < 3; ++i) EXPECT_EQ(found[i] > 0, i == c.colour) << "colour " << i << " seen " << found[i];
    spinner->SetFlag(winflag_enabled, true);
    MoveTo(150, 100, false);
  }
}
