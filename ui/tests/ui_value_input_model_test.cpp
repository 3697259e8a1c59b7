// The slider, the image scroll bar and the spinner driven by seeded
// sequences of real input (pointer, buttons, wheel, keys and application
// deactivation pushed into the output window and routed by the window
// manager), each against a small model of its value rules written from how
// the controls are meant to behave: where the value and the thumb go, which
// notifications reach the owner and how many, who holds the capture, and
// what is drawn where the thumb or a button state must be. Repeats run on
// the controls' test clock and on repeat ticks the test posts itself.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <cmath>
#include <random>

#include "draw2d/JQDrawSurface.h"
#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/controls/JQWinScrollbar2.h"
#include "ui/controls/JQWinSlider.h"
#include "ui/controls/JQWinSpinner.h"
#include "ui/controls/JQWinTextEntryUtil.h"
#include "ui/controls/JQWinTextTicker.h"
#include "fonts/JQFontIf.h"
#include "ui/tests/support/UIDeviceStack.h"
#include "ui/tests/support/UILogWin.h"
#include "ui/tests/support/UIValueControlsFixture.h"

using namespace nUITest;
using namespace nJQWin;

namespace nValueInputModel {

// A repeat-timer call that does nothing: tests that post the repeat ticks
// themselves keep the timer's own calls out of the message queue.
void QuietRepeat(uintptr_t) {}

uint32 gModelClock = 0;
uint32 ModelClock() { return gModelClock; }

class ValueInput : public cUIValueControlsFixture {
 protected:
  void SetUp() override {
    gModelClock = 10000;
    StartValueControls(160, 120, &ModelClock);
  }
  void TearDown() override { StopValueControls(); }
  // A strip of solid cells, `columns` x `rows` cells of w x h, cell (c, r)
  // in Colour(r * columns + c).
  static uint32 Colour(sint32 i) { return 0x203040u + uint32(i) * 0x1F0B05u; }
  static cJQRefPtr<cIJQDrawSurface> Cells(sint32 columns, sint32 rows, sint32 w, sint32 h) {
    return CellGrid(columns, rows, w, h, &Colour);
  }
  // The application loses the activation and gets it back: the window
  // manager drops the capture on the way.
  void SwitchAway() {
    Push(WM_ACTIVATE, WA_INACTIVE, 0);
    Pump();
    Push(WM_ACTIVATE, WA_ACTIVE, 0);
    Pump();
  }
  // Posted window messages delivered.
  void Deliver() {
    Pump();
    mgr->DispatchPostedMessages();
  }
  // The first and one-past-last index along a row (or column) of the frame
  // whose pixel is `colour`; {0, 0} when none is.
  std::pair<sint32, sint32> Run(uint32 colour, sint32 fixed, sint32 from, sint32 to, bool vertical) const {
    sint32 first = -1, last = -1;
    for (sint32 i = from; i < to; ++i)
      if ((vertical ? At(fixed, i) : At(i, fixed)) == colour) {
        if (first < 0) first = i;
        last = i;
      }
    return first < 0 ? std::pair<sint32, sint32>{0, 0} : std::pair<sint32, sint32>{first, last + 1};
  }
};

constexpr uint32 kSliderInverse = 0xFFFF37;  // the inverted fill 0x0000C8

// ---- Slider ---------------------------------------------------------------------------------

// The slider as the value rules describe it: a position that is a fraction
// of the track (kept exactly, as num / den, and as the float the control
// stores), the value derived from the float, the thumb from the fraction.
struct sSliderModel {
  bool horizontal;
  sint32 w, h, min, max;
  sint64 num = 0, den = 1;
  float position = 0.0f;
  bool capture = false;
  size_t changed = 0, released = 0;

  sint32 Thumb() const { return horizontal ? h : w; }
  sint64 Start() const { return horizontal ? 0 : h - Thumb(); }
  sint64 End() const { return horizontal ? w - Thumb() : 0; }
  sint64 Value() const {
    const long double range = (long double)max - (long double)min;
    return sint64(min) + sint64(std::trunc(range * (long double)position + 0.5L));
  }
  // Where the thumb starts along the track.
  sint64 Coordinate() const {
    if (max == min) return Start();
    return Start() + sint64(__int128(End() - Start()) * num / den);
  }
  void Point(sint32 x, sint32 y) {
    const sint64 c0 = horizontal ? sint64(x) - Thumb() / 2 : sint64(y) - Thumb() / 2;
    const sint64 c = std::clamp(c0, std::min(Start(), End()), std::max(Start(), End()));
    const sint64 length = End() - Start();
    sint64 n = length == 0 ? 0 : c - Start(), d = length == 0 ? 1 : length;
    const float p = float(double(n) / double(d));
    if (p == position) return;
    num = n, den = d, position = p;
    ++changed;
  }
  bool SetValue(sint64 v) {
    if (v == Value()) return false;
    v = std::min<sint64>(v, max);
    v = std::max<sint64>(v, min);
    const sint64 range = sint64(max) - sint64(min);
    num = range == 0 ? 0 : v - min, den = range == 0 ? 1 : range;
    position = float(double(num) / double(den));
    ++changed;
    return true;
  }
};

// The thumb sits where its value or the pointer puts it, to the pixel: a
// track as long as the range shows value v at v, and a press centres the
// thumb on the pointer.
TEST_F(ValueInput, SliderThumbIsWhereTheValueOrThePointerPutsIt) {
  struct sCase {
    bool horizontal;
    cJQRect area;
  } cases[] = {{true, {10, 10, 36, 26}}, {false, {60, 8, 76, 34}}, {true, {4, 60, 135, 76}}};
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.horizontal ? "horizontal" : "vertical");
    owner->got.clear();
    cJQRefPtr<cJQWinSlider> slider = Add<cJQWinSlider>(c.area);
    slider->SetOrientation(c.horizontal ? 1 : 2);
    slider->SetAreaRect(c.area);
    slider->SetFillColor(0, 0, 200);
    const sint32 length = (c.horizontal ? c.area.Width() - c.area.Height() : c.area.Height() - c.area.Width());
    slider->SetMax(length);
    for (sint32 v = 0; v <= length; ++v) {
      SCOPED_TRACE(v);
      const bool differs = v != slider->GetValue();
      ASSERT_EQ(slider->SetValue(v), differs);
      Frame();
      if (c.horizontal) {
        EXPECT_EQ(Run(kSliderInverse, c.area.top + 1, c.area.left, c.area.right, false).first, c.area.left + v);
      } else {
        const sint32 bottom = c.area.bottom - v;  // the minimum at the bottom
        EXPECT_EQ(Run(kSliderInverse, c.area.left + 1, c.area.top, c.area.bottom, true).second, bottom);
      }
    }
    // Pressed and dragged along the track: the thumb centred on the pointer.
    const sint32 half = (c.horizontal ? c.area.Height() : c.area.Width()) / 2;
    for (sint32 k = 0; k <= length; k += 3) {
      SCOPED_TRACE(k);
      const sint32 x = c.horizontal ? c.area.left + k + half : c.area.left + 3;
      const sint32 y = c.horizontal ? c.area.top + 3 : c.area.top + k + half;
      if (k == 0)
        Press(x, y);
      else
        MoveTo(x, y, true);
      Frame();
      if (c.horizontal)
        EXPECT_EQ(Run(kSliderInverse, c.area.top + 1, c.area.left, c.area.right, false).first, c.area.left + k);
      else
        EXPECT_EQ(Run(kSliderInverse, c.area.left + 1, c.area.top, c.area.bottom, true).first, c.area.top + k);
    }
    Release(0, 0);
    EXPECT_EQ(Commands(kSliderNotifyReleased), 1u);
    main->DestroyChildren();
    owner = new cLogWin(90, {0, 0, 160, 120});
    ASSERT_TRUE(main->AddChild(owner));
  }
}

// Seeded sequences of presses, drags past both ends, releases inside and
// outside the window, wheel turns, SetValue and deactivation, over ranges
// with min > max, min == max, negative bounds and the whole int range.
TEST_F(ValueInput, SliderFollowsItsModelThroughSeededInput) {
  struct sConfig {
    bool horizontal;
    cJQRect area;
    sint32 min, max;
  } configs[] = {
      {true, {20, 20, 97, 36}, 0, 10},      {false, {120, 10, 134, 110}, -50, 50},
      {true, {10, 60, 90, 72}, 20, -20},     {false, {100, 10, 112, 100}, 7, 7},
      {true, {10, 80, 150, 96}, INT_MIN, INT_MAX}, {true, {30, 40, 42, 52}, -9, -3},  // a track of no length
  };
  for (uint32 seed = 1; seed <= 2; ++seed) {
    for (const sConfig& config : configs) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " range " << config.min << " .. " << config.max);
      owner->got.clear();
      cJQRefPtr<cJQWinSlider> slider = Add<cJQWinSlider>(config.area);
      slider->SetOrientation(config.horizontal ? 1 : 2);
      slider->SetAreaRect(config.area);
      slider->SetFillColor(0, 0, 200);
      slider->SetMin(config.min);
      slider->SetMax(config.max);
      ASSERT_TRUE(slider->Create());
      sSliderModel model{config.horizontal, config.area.Width(), config.area.Height(), config.min, config.max};
      const cJQRect& a = config.area;
      std::mt19937 random(seed * 7919u + uint32(a.left));
      auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
      auto inside = [&](sint32 x, sint32 y) { return x >= a.left && x < a.right && y >= a.top && y < a.bottom; };
      for (int step = 0; step < 40; ++step) {
        SCOPED_TRACE(step);
        // Points inside, near and far outside the window (and the screen).
        const sint32 spread = pick(0, 5);
        const sint32 x = spread == 0 ? pick(-300, 400) : spread == 1 ? pick(a.left - 20, a.right + 20)
                                                                      : pick(a.left, a.right - 1);
        const sint32 y = spread == 0 ? pick(-300, 400) : spread == 1 ? pick(a.top - 20, a.bottom + 20)
                                                                      : pick(a.top, a.bottom - 1);
        const bool onScreen = x >= 0 && y >= 0 && x < 160 && y < 120;
        switch (pick(0, 6)) {
          case 0:
            if (!onScreen) break;  // a press lands on the screen
            Press(x, y);
            if (inside(x, y) || model.capture) {
              model.capture = true;
              model.Point(x - a.left, y - a.top);
            }
            break;
          case 1:
          case 2:
            MoveTo(x, y, true);
            if (model.capture) model.Point(x - a.left, y - a.top);
            break;
          case 3:
            Release(x, y);
            if (model.capture) {
              model.capture = false;
              model.Point(x - a.left, y - a.top);
              ++model.released;
            }
            break;
          case 4: {
            const sint64 v = pick(0, 1) ? sint64(pick(-60, 60)) : sint64(pick(INT_MIN, INT_MAX));
            EXPECT_EQ(slider->SetValue(sint32(v)), model.SetValue(v));
            break;
          }
          case 5:
            if (onScreen) Wheel(x, y, pick(0, 1) ? 120 : -120);
            Pump();
            break;
          case 6:
            SwitchAway();
            model.capture = false;
            break;
        }
        ASSERT_EQ(mgr->GetCapture() == slider.get(), model.capture);
        ASSERT_EQ(slider->GetValue(), model.Value());
        ASSERT_EQ(Commands(kSliderNotifyChanged), model.changed);
        ASSERT_EQ(Commands(kSliderNotifyReleased), model.released);
        const sint64 low = std::min(config.min, config.max), high = std::max(config.min, config.max);
        ASSERT_GE(slider->GetValue(), low);
        ASSERT_LE(slider->GetValue(), high);
        // The thumb where the model has it (a pixel of slack where the float
        // position cannot tell values of a range this large apart).
        const sint64 slack = std::llabs(sint64(config.max) - sint64(config.min)) > (1 << 22) ? 1 : 0;
        Frame();
        const auto run = config.horizontal ? Run(kSliderInverse, a.top + 1, a.left, a.right, false)
                                           : Run(kSliderInverse, a.left + 1, a.top, a.bottom, true);
        const sint64 expected = (config.horizontal ? a.left : a.top) + model.Coordinate();
        ASSERT_LE(std::llabs(run.first - expected), slack) << "thumb at " << run.first;
        ASSERT_EQ(run.second - run.first, model.Thumb());
      }
      Release(0, 0);
      main->DestroyChildren();
      owner = new cLogWin(90, {0, 0, 160, 120});
      ASSERT_TRUE(main->AddChild(owner));
    }
  }
}

// ---- Image scroll bar -----------------------------------------------------------------------

// Held arrows and thumbs end their hold when the window manager takes the
// capture away (the application deactivated): the repeat stops, the part is
// no longer pressed, and a press later takes it from there.
TEST_F(ValueInput, ImageScrollbarHoldEndsWhenTheCaptureIsTakenAway) {
  cJQRefPtr<cJQWinScrollbar2> bar = Add<cJQWinScrollbar2>({120, 4, 138, 116});
  ASSERT_TRUE(bar->Create());
  bar->SetMax(100, false);
  bar->SetVisibleRange(10, false);
  MoveTo(125, 110, false);  // the down arrow
  Press(125, 110);
  ASSERT_EQ(bar->GetValueDirect(), 1);
  ASSERT_TRUE(bar->GetRepeatTimer().IsActive());
  SwitchAway();
  EXPECT_EQ(mgr->GetCapture(), nullptr);
  EXPECT_FALSE(bar->GetRepeatTimer().IsActive());
  EXPECT_EQ(bar->GetPressedPart(), kScrollbar2PartNone);
  // A tick already on its way steps nothing, though the pointer rests on the
  // arrow; the release happens somewhere else.
  mgr->PostMessage(bar, kScrollbar2RepeatTick, 0, 0, 0);
  Deliver();
  MoveTo(126, 110, false);
  mgr->PostMessage(bar, kScrollbar2RepeatTick, 0, 0, 0);
  Deliver();
  EXPECT_EQ(bar->GetValueDirect(), 1);

  // A thumb drag cut short: no longer pressed (drawn in its hover state).
  bar->SetValue(50, false);
  const sint32 thumb = 4 + 18 + bar->GetThumbPosition() + 2;
  MoveTo(125, thumb, false);
  Press(125, thumb);
  ASSERT_EQ(bar->GetPressedPart(), kScrollbar2PartThumb);
  SwitchAway();
  EXPECT_EQ(bar->GetPressedPart(), kScrollbar2PartNone);
  MoveTo(125, thumb + 30, true);
  EXPECT_EQ(bar->GetValueDirect(), 50);
  Release(125, thumb + 30);
  // The next press works as any.
  MoveTo(125, 110, false);
  Press(125, 110);
  Release(125, 110);
  EXPECT_EQ(bar->GetValueDirect(), 51);
  EXPECT_FALSE(bar->GetRepeatTimer().IsActive());
}

// The image scroll bar as its value rules describe it (vertical, flat look:
// arrows of 18, thumb caps of 4).
struct sBar2Model {
  sint32 top, height;
  sint64 min, max, visible, overlap, increment;
  sint64 value = 0;
  uint8 hot = 0, pressed = 0;
  bool capture = false, timer = false, hover = false;
  sint64 dragOffset = 0;
  size_t changed = 0, released = 0;

  sint64 Track() const { return height - 36; }
  // {position, length} of the thumb.
  std::pair<sint64, sint64> Thumb() const {
    const sint64 track = Track(), range = std::max<sint64>(max - min, 0);
    if (track <= 8 + 2) return {0, 0};
    if (visible < range && range > 0) {
      const sint64 length = std::max<sint64>(sint64(__int128(track) * visible / range), 8);
      const sint64 r = range - visible;
      return {sint64((__int128(track - length) * std::max<sint64>(value - min, 0) + r / 2) / r), length};
    }
    return {0, track};
  }
  uint8 Hit(sint32 x, sint32 y) const {
    const sint64 c = y - top;
    if (x < 120 || x >= 138 || c < 0 || c >= height) return 0;
    const auto [position, length] = Thumb();
    if (c < 18) return 1;
    if (c < 18 + position) return 2;
    if (c < 18 + position + length) return 5;
    if (c < height - 18) return 3;
    return 4;
  }
  void Set(sint64 v) {
    v = std::min(v, max - visible);
    v = std::max(v, min);
    v = std::clamp<sint64>(v, INT_MIN, INT_MAX);
    if (v == value) return;
    value = v;
    ++changed;
  }
  void StepPart(uint8 part) {
    const sint64 page = std::max<sint64>(visible - overlap, 1);
    const sint64 delta = part == 1 ? -increment : part == 2 ? -page : part == 3 ? page : increment;
    Set(std::clamp<sint64>(value + delta, INT_MIN, INT_MAX));
  }
  // The window manager's hover follows the pointer while nobody holds the
  // capture; the bar hears when it leaves.
  void Hover(sint32 x, sint32 y) {
    const bool over = Hit(x, y) != 0;
    if (hover && !over) {
      timer = false;
      hot = 0;
    }
    hover = over;
  }
};

TEST_F(ValueInput, ImageScrollbarFollowsItsModelThroughSeededInput) {
  struct sConfig {
    sint32 min, max, visible, overlap, increment;
  } configs[] = {{0, 256, 16, 1, 1},       {-100, 100, 50, 10, 7}, {0, 10, 20, 0, 1},
                 {10, 5, 0, 0, 2},         {INT_MIN, INT_MAX, 1000, 1, INT_MAX}};
  for (uint32 seed = 1; seed <= 2; ++seed) {
    for (const sConfig& config : configs) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " range " << config.min << " .. " << config.max);
      owner->got.clear();
      const sint32 top = 4, height = 112;
      cJQRefPtr<cJQWinScrollbar2> bar = Add<cJQWinScrollbar2>({120, top, 138, top + height});
      ASSERT_TRUE(bar->Create());
      // The test paces the repeat with ticks of its own: the bar's timer
      // runs as it would, but its calls post nothing, however late the test
      // thread comes back to it.
      bar->GetRepeatTimer().SetCallback(&QuietRepeat, 0);
      bar->SetMin(config.min, false);
      bar->SetMax(config.max, false);
      bar->SetVisibleRange(config.visible, false);
      bar->SetPageOverlap(config.overlap);
      bar->SetIncrement(config.increment);
      sBar2Model model{top, height, config.min, config.max, config.visible, config.overlap, config.increment};
      model.value = std::max<sint64>(std::min<sint64>(0, sint64(config.max) - config.visible), config.min);
      ASSERT_EQ(bar->GetValueDirect(), model.value);
      std::mt19937 random(seed * 104729u + uint32(config.visible));
      auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
      // A move as the bar hears of it: without the capture the manager's
      // hover follows the pointer first.
      auto moved = [&](sint32 x, sint32 y) {
        if (!model.capture) {
          model.Hover(x, y);
          if (model.hover) model.hot = model.Hit(x, y);
        } else if (model.pressed >= 1 && model.pressed <= 4) {
          model.hot = model.Hit(x, y);
        } else if (model.pressed == 5 && model.Thumb().second > 0) {
          const sint64 r = std::max<sint64>(std::max<sint64>(model.max - model.min, 0) - model.visible, 0);
          const sint64 travel = height - 36 - model.Thumb().second;
          const sint64 p = (y - top) - model.dragOffset;
          const __int128 v = travel > 0 ? __int128(model.min) + __int128(p) * r / travel : model.min;
          model.Set(sint64(std::clamp<__int128>(v, INT_MIN, INT_MAX)));
        }
      };
      for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        const sint32 x = pick(0, 4) == 0 ? pick(100, 159) : pick(121, 136);
        const sint32 y = pick(0, 5) == 0 ? pick(-100, 300) : pick(0, 119);
        switch (pick(0, 7)) {
          case 0:
          case 1:
            MoveTo(x, y, model.capture);
            moved(x, y);
            break;
          case 2:
            if (y < 0 || y >= 120) break;  // a press lands on the screen
            if (pick(0, 3)) {               // mostly where the pointer came first
              MoveTo(x, y, model.capture);
              moved(x, y);
            }
            Press(x, y);
            if (!model.capture) model.Hover(x, y);
            if (model.capture || model.Hit(x, y) != 0) {
              const uint8 part = model.Hit(x, y);
              model.timer = false;
              model.capture = true;
              model.hover = true;
              if (part >= 1 && part <= 4) {
                model.StepPart(part);
                model.timer = true;
              } else if (part == 5) {
                model.dragOffset = (y - top) - model.Thumb().first;
              }
              model.pressed = part;
            }
            break;
          case 3:
            Release(x, y);
            if (model.capture) {
              model.capture = false;
              model.pressed = 0;
              model.hot = model.Hit(x, y);
              ++model.released;
              model.timer = false;
              // The manager catches up with a move at the release point.
              moved(x, y);
            } else {
              model.Hover(x, y);
              if (model.Hit(x, y) != 0) model.timer = false;
            }
            break;
          case 4:
          case 5:
            if (model.timer) {
              mgr->PostMessage(bar, kScrollbar2RepeatTick, 0, 0, 0);
              Deliver();
              if (model.hot == model.pressed && model.pressed >= 1 && model.pressed <= 4) model.StepPart(model.pressed);
            }
            break;
          case 6: {
            const sint32 v = pick(0, 1) ? pick(-300, 300) : pick(INT_MIN, INT_MAX);
            EXPECT_TRUE(bar->SetValue(v, true));
            model.Set(v);
            break;
          }
          case 7:
            SwitchAway();
            if (model.capture) {
              model.capture = false;
              model.pressed = 0;
              model.timer = false;
            }
            break;
        }
        ASSERT_EQ(mgr->GetCapture() == bar.get(), model.capture);
        ASSERT_EQ(bar->GetValueDirect(), model.value);
        ASSERT_EQ(bar->GetPressedPart(), model.pressed);
        ASSERT_EQ(bar->GetHotPart(), model.hot);
        ASSERT_EQ(bar->GetRepeatTimer().IsActive(), model.timer);
        ASSERT_EQ(owner->Of(kScrollbar2MsgChanged).size(), model.changed);
        ASSERT_EQ(owner->Of(kScrollbar2MsgReleased).size(), model.released);
        ASSERT_GE(bar->GetValueDirect(), model.min);
        if (model.max - model.visible >= model.min) {
          ASSERT_LE(bar->GetValueDirect(), model.max - model.visible);
        }
        if (step % 4 == 0) {
          // The thumb drawn where the model has it: the track's fill all
          // along the track but for the thumb's box.
          Frame();
          const auto [position, length] = model.Thumb();
          sint32 first = -1, last = -1;
          for (sint32 yy = top + 18; yy < top + height - 18; ++yy)
            if ((At(128, yy) & 0xFFFFFF) != 0x9696BE) {
              if (first < 0) first = yy;
              last = yy;
            }
          if (length == 0) {
            EXPECT_EQ(first, -1);
          } else {
            EXPECT_EQ(first, top + 18 + position);
            EXPECT_EQ(last + 1, top + 18 + position + length);
          }
        }
      }
      Release(0, 0);
      main->DestroyChildren();
      owner = new cLogWin(90, {0, 0, 160, 120});
      ASSERT_TRUE(main->AddChild(owner));
    }
  }
}

// ---- Spinner --------------------------------------------------------------------------------

// A press that comes with no move before it (back from another application,
// the pointer never moved) takes the capture, so that the release off the
// button ends the hold; and a spinner whose capture was taken away forgets
// the hover it can no longer follow.
TEST_F(ValueInput, SpinnerHoldEndsWhereverTheButtonIsReleased) {
  cJQRefPtr<cJQWinSpinner> spinner = Add<cJQWinSpinner>({10, 10, 50, 40});
  ASSERT_TRUE(spinner->SetButtonImage(Cells(4, 2, 10, 8)));
  ASSERT_TRUE(spinner->SetDigitsPlacement(1));
  spinner->SetRange(0, 1000);
  ASSERT_TRUE(spinner->Create());
  auto value = [&] {
    sint32 v = 0;
    spinner->GetValue(&v);
    return v;
  };
  MoveTo(45, 15, false);  // the up button
  ASSERT_EQ(mgr->GetCapture(), spinner.get());
  Press(45, 15);
  ASSERT_EQ(value(), 1);
  SwitchAway();
  EXPECT_EQ(spinner->GetPressedPart(), kSpinnerPartNone);
  // Pressed again where the pointer rests, held, dragged off and released
  // far away: the draw passes step no more after the release.
  Press(45, 15);
  ASSERT_EQ(value(), 2);
  EXPECT_EQ(mgr->GetCapture(), spinner.get());
  MoveTo(45, 16, true);
  MoveTo(120, 100, true);
  Release(120, 100);
  EXPECT_EQ(mgr->GetCapture(), nullptr);
  for (int i = 0; i < 6; ++i) {
    gModelClock += 500;
    Frame();
  }
  EXPECT_EQ(value(), 2);
  EXPECT_EQ(spinner->GetPressedPart(), kSpinnerPartNone);
  // Back onto the button: the hover takes the capture again.
  MoveTo(45, 15, false);
  EXPECT_EQ(mgr->GetCapture(), spinner.get());
  EXPECT_EQ(owner->Of(kSpinnerMsgValue).size(), 2u);
}

// The spinner as its value rules describe it (placement 1: the digit box
// left, buttons of 10 x 8 at the right edge, up in the upper half).
struct sSpinnerModel {
  sint64 min, max, step;
  sint64 value = 0;
  uint32 pressed = 0, hover = 0, delay = 400, since = 0;
  bool capture = false, focus = false;
  size_t messages = 0;

  static bool Over(sint32 x, sint32 y) { return x >= 10 && x < 50 && y >= 10 && y < 40; }
  static uint32 Hit(sint32 x, sint32 y) {
    if (!Over(x, y) || x - 10 < 30) return 0;
    return y - 10 < 15 ? 1 : 2;
  }
  void Set(sint64 v) {
    if (v < min) v = min;
    if (v > max) v = max;
    if (v == value) return;
    value = v;
    ++messages;
  }
  void StepPart(uint32 part) {
    if (part == 1) Set(std::clamp<sint64>(value + step, INT_MIN, INT_MAX));
    if (part == 2) Set(std::clamp<sint64>(value - step, INT_MIN, INT_MAX));
  }
  // The frame each button shows: 1 normal, 2 pressed under the pointer, 3 hover.
  uint32 Frame(uint32 part) const {
    if (pressed == part && hover == part) return 2;
    if (pressed == 0 && hover == part) return 3;
    return 1;
  }
};

TEST_F(ValueInput, SpinnerFollowsItsModelThroughSeededInput) {
  struct sConfig {
    sint32 min, max, step;
  } configs[] = {{0, 10, 1}, {-5, 5, 3}, {5, 3, 1}, {INT_MIN, INT_MAX, INT_MAX}, {INT_MAX - 3, INT_MAX, 2}};
  for (uint32 seed = 1; seed <= 2; ++seed) {
    for (const sConfig& config : configs) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " range " << config.min << " .. " << config.max);
      owner->got.clear();
      cJQRefPtr<cJQWinSpinner> spinner = Add<cJQWinSpinner>({10, 10, 50, 40});
      ASSERT_TRUE(spinner->SetButtonImage(Cells(4, 2, 10, 8)));
      ASSERT_TRUE(spinner->SetDigitsPlacement(1));
      spinner->SetRange(config.min, config.max);
      spinner->SetStep(config.step);
      ASSERT_TRUE(spinner->Create());
      sSpinnerModel model{config.min, config.max, config.step};
      std::mt19937 random(seed * 15485863u + uint32(config.step));
      auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
      // A move the spinner hears of (it holds the capture or is under the pointer).
      auto moved = [&](sint32 x, sint32 y) {
        if (!model.capture && !sSpinnerModel::Over(x, y)) return;
        const uint32 hover = sSpinnerModel::Hit(x, y);
        if (hover == model.hover) return;
        model.hover = hover;
        if (model.pressed != 0) {
          model.delay = 400;
          model.since = gModelClock;
        } else if (hover != 0) {
          model.capture = true;
        } else if (model.capture) {
          model.capture = false;  // the manager's catch-up move lands off the buttons
        }
      };
      for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        const sint32 x = pick(0, 3) == 0 ? pick(0, 159) : pick(30, 55);
        const sint32 y = pick(0, 3) == 0 ? pick(0, 119) : pick(5, 45);
        switch (pick(0, 8)) {
          case 0:
          case 1:
            MoveTo(x, y, model.pressed != 0);
            moved(x, y);
            break;
          case 2:
            if (pick(0, 1)) {  // a press where the pointer is, or where it jumped to
              MoveTo(x, y, false);
              moved(x, y);
            }
            Press(x, y);
            if (model.capture || sSpinnerModel::Over(x, y)) {
              model.focus = true;
              model.pressed = sSpinnerModel::Hit(x, y);
              model.delay = 400;
              model.since = gModelClock;
              model.StepPart(model.pressed);
              if (model.pressed != 0) model.capture = true;
            } else {
              model.focus = false;  // the owner under the pointer takes it
            }
            break;
          case 3:
            Release(x, y);
            if (model.capture || sSpinnerModel::Over(x, y)) {
              model.delay = 400;
              if (model.hover == 0 && model.capture) {
                model.capture = false;
                moved(x, y);  // the catch-up move
              }
              model.pressed = 0;
            }
            break;
          case 4:
          case 5: {
            static const uint32 steps[] = {0, 30, 60, 120, 400, 5000};
            gModelClock += steps[pick(0, 5)];
            Frame();
            if (model.pressed != 0 && model.pressed == model.hover && gModelClock - model.since > model.delay) {
              model.StepPart(model.pressed);
              if (model.delay > 50) model.delay -= 50;
              model.since = gModelClock;
            }
            // The buttons show the model's states.
            EXPECT_EQ(At(45, 10 + 3 + 4) & 0xFFFFFF, Colour(sint32(model.Frame(1))));
            EXPECT_EQ(At(45, 10 + 18 + 4) & 0xFFFFFF, Colour(4 + sint32(model.Frame(2))));
            break;
          }
          case 6: {
            static const int keys[] = {VK_UP, VK_DOWN, VK_HOME, VK_END, 'A'};
            const int key = keys[pick(0, 4)];
            Key(key);
            if (model.focus) {
              if (key == VK_UP) model.StepPart(1);
              if (key == VK_DOWN) model.StepPart(2);
              if (key == VK_HOME) model.Set(model.min);
              if (key == VK_END) model.Set(model.max);
            }
            break;
          }
          case 7: {
            const sint32 v = pick(0, 1) ? pick(-20, 20) : pick(INT_MIN, INT_MAX);
            spinner->SetValue(v);
            model.Set(v);
            break;
          }
          case 8:
            SwitchAway();
            if (model.capture) {
              model.capture = false;
              model.pressed = 0;
              model.hover = 0;
              model.delay = 400;
            }
            break;
        }
        sint32 value = 0;
        spinner->GetValue(&value);
        ASSERT_EQ(value, model.value);
        ASSERT_EQ(mgr->GetCapture() == spinner.get(), model.capture);
        ASSERT_EQ(spinner->GetPressedPart(), model.pressed);
        ASSERT_EQ(spinner->GetHoverPart(), model.hover);
        const std::vector<cJQWinMessage> sent = owner->Of(kSpinnerMsgValue);
        ASSERT_EQ(sent.size(), model.messages);
        if (!sent.empty()) {
          EXPECT_EQ(sent.back().p1, 12u);
          EXPECT_EQ(sint32(sent.back().p2), value);
        }
        cJQString caption = spinner->GetCaption();
        EXPECT_EQ(std::string(caption.Data(), caption.Length()), std::to_string(value));
      }
      Release(0, 0);
      main->DestroyChildren();
      owner = new cLogWin(90, {0, 0, 160, 120});
      ASSERT_TRUE(main->AddChild(owner));
    }
  }
}

// ---- Text ticker ----------------------------------------------------------------------------

std::vector<std::pair<sint32, uint32>> gTickerClicks;
void TickerClicked(sint32 id, uint32 user) { gTickerClicks.push_back({id, user}); }

// At a speed beyond the line's width the message being fed leaves the line
// in the step after it starts; the next one starts 20 pixels past the right
// edge in that step and stays there to be fed, rather than being moved on
// with the others, found gone and dropped unseen.
TEST_F(ValueInput, TickerNextMessageSurvivesTheStepThatStartsIt) {
  cIJQFont* font = fonts->CreateFontFromFile(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), 12, 0,
                                             false);
  ASSERT_NE(font, nullptr) << "fonts-dejavu-core is needed";
  cJQRefPtr<cIJQFont> fontHeld;
  fontHeld.Attach(font);  // the test's own reference, let go at the end
  ASSERT_TRUE(font->Open());
  cJQRefPtr<cJQWinTextTicker> t(new cJQWinTextTicker());
  t->SetArea(10, 30, 130, 40);
  t->SetFont(font);
  ASSERT_TRUE(owner->AddChild(t));
  ASSERT_TRUE(t->Create());
  t->SetScrollStep(200);
  const sint32 first = t->AddMessage(cJQString("HI"), 0xFFFFFFFF, 0xFFC00000, 0, nullptr);
  const sint32 second = t->AddMessage(cJQString("TIE"), 0xFFFFFFFF, 0xFF00A000, 0, nullptr);
  gModelClock += 51;
  Frame();
  ASSERT_NE(t->GetCurrent(), nullptr);
  EXPECT_EQ(t->GetCurrent()->id, first);
  gModelClock += 51;
  Frame();  // "HI" has gone past the left edge
  ASSERT_EQ(t->GetRunning().size(), 1u);
  ASSERT_NE(t->GetCurrent(), nullptr);
  EXPECT_EQ(t->GetCurrent()->id, second);
  EXPECT_EQ(t->GetCurrent()->startX, 120 + kTickerGap);
  EXPECT_EQ(t->GetFeedPosition(), -kTickerGap);
  owner->DestroyChild(t);
}

// Seeded runs of a ticker with messages shorter and longer than the line and
// empty ones, added, removed and cleared while it runs, its speed set to 0, 1,
// the line's width and beyond, its interval to 0 and to more than any run,
// and the clock moved by nothing, by a little and by a lot between draw
// passes. Checked on every pass: a step runs exactly when more than the
// interval has passed since the last; every message that stays moves by the
// step (or, being fed again, starts 20 pixels past the right edge); none that
// has left the line is kept; a message spans its text's width; the strip
// being fed shows its own message's background; and a click through the
// window manager reaches the message under the pointer, and only that one.
TEST_F(ValueInput, TickerFollowsItsRulesThroughSeededRuns) {
  cIJQFont* font = fonts->CreateFontFromFile(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), 12, 0,
                                             false);
  ASSERT_NE(font, nullptr) << "fonts-dejavu-core is needed";
  cJQRefPtr<cIJQFont> fontHeld;
  fontHeld.Attach(font);  // the test's own reference, let go at the end
  ASSERT_TRUE(font->Open());
  auto width = [&](const std::string& text) {
    nJQTextEntry::cUTF8Scope scope(font);
    return nJQTextEntry::Measure(font, text.data(), uint32(text.size()));
  };
  const sint32 left = 10, top = 30, w = 120;
  static const char* const texts[] = {"", "HI", "TIE", "HEFT LIFE TILE FIT HIT", "EEEEEEEEEEEEEEEEEEEEEEEEEEEE", "F"};
  static const uint32 backgrounds[] = {0xFFC00000, 0xFF00A000, 0xFF2020E0, 0xFFB0B000};
  size_t clicked = 0, strips = 0, restarts = 0;
  for (uint32 seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    cJQRefPtr<cJQWinTextTicker> t(new cJQWinTextTicker());
    t->SetArea(left, top, left + w, top + 10);
    t->SetFillColor(0, 0, 128);
    t->SetFont(font);
    ASSERT_TRUE(owner->AddChild(t));
    ASSERT_TRUE(t->Create());
    const sint32 h = t->GetHeight();
    std::mt19937 random(seed * 2654435761u);
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    std::map<sint32, uint32> background;  // by message id
    std::map<sint32, std::string> text;
    uint32 lastStep = gModelClock;  // the stopwatch restarts at Create
    gTickerClicks.clear();
    size_t clicks = 0;
    for (int pass = 0; pass < 300; ++pass) {
      SCOPED_TRACE(pass);
      switch (pick(0, 12)) {
        case 0: {
          const sint32 k = pick(0, 5), b = pick(0, 3);
          const sint32 id = t->AddMessageCallback(cJQString(texts[k]), 0xFFFFFFFF, backgrounds[b], 0, &TickerClicked,
                                                  uint32(k));
          ASSERT_GT(id, 0);
          background[id] = backgrounds[b];
          text[id] = texts[k];
          break;
        }
        case 1:
          if (!t->GetWaiting().empty() && pick(0, 1)) {
            const sint32 id = t->GetWaiting().back()->id;
            EXPECT_TRUE(t->RemoveMessage(id));
          } else if (!t->GetRunning().empty()) {
            EXPECT_FALSE(t->RemoveMessage(t->GetRunning().front()->id));  // running ones stay
          }
          break;
        case 2:
          if (pick(0, 5) == 0) t->Clear();
          break;
        case 3: {
          static const sint32 speeds[] = {0, 1, 2, 2, 5, 120, 100000};
          t->SetScrollStep(speeds[pick(0, 6)]);
          break;
        }
        case 4: {
          static const uint32 intervals[] = {0, 50, 50, 200, 0x7FFFFFFF};
          t->SetStepInterval(intervals[pick(0, 4)]);
          break;
        }
        case 5: {
          // A click through the window manager, on the line.
          // Anywhere on the line, or mostly on a message in view.
          sint32 x = pick(0, w - 1);
          for (const auto& record : t->GetRunning())
            if (record->startX < w && record->endX > 0 && record->endX > record->startX && pick(0, 3)) {
              x = pick(std::max(record->startX, 0), std::min(record->endX, w) - 1);
              break;
            }
          const sJQTickerMessage* under = nullptr;
          for (const auto& record : t->GetRunning())
            if (x >= record->startX && x < record->endX) {
              under = record.get();
              break;
            }
          const sint32 id = under ? under->id : 0;
          Click(left + x, top + 2);
          Pump();
          if (under) {
            ASSERT_EQ(gTickerClicks.size(), ++clicks);
            EXPECT_EQ(gTickerClicks.back().first, id);
          }
          ASSERT_EQ(gTickerClicks.size(), clicks);
          break;
        }
        default:
          break;
      }
      // A draw pass after the clock moved.
      static const uint32 advances[] = {0, 0, 1, 49, 50, 51, 51, 51, 120, 100000};
      gModelClock += advances[pick(0, 9)];
      std::map<sint32, sint32> before;
      for (const auto& record : t->GetRunning()) before[record->id] = record->startX;
      const sint32 feedBefore = t->GetFeedPosition();
      const bool steps = gModelClock - lastStep > t->GetStepInterval();
      Frame();
      if (steps) lastStep = gModelClock;
      const sint32 step = t->GetScrollStep();
      if (!steps) {
        ASSERT_EQ(t->GetFeedPosition(), feedBefore);
      }
      for (const auto& record : t->GetRunning()) {
        ASSERT_EQ(record->endX - record->startX, width(text[record->id]));
        ASSERT_GE(record->endX, 0) << "a message that has left the line is kept";
        auto it = before.find(record->id);
        if (it == before.end()) {
          ASSERT_EQ(record->startX, w + kTickerGap);  // it starts past the right edge
          continue;
        }
        if (!steps) {
          ASSERT_EQ(record->startX, it->second);
        } else if (record->startX != it->second - step) {
          // Fed again from the start.
          ASSERT_EQ(record.get(), t->GetCurrent());
          ASSERT_EQ(record->startX, w + kTickerGap);
          ASSERT_EQ(t->GetFeedPosition(), -kTickerGap);
          ++restarts;
        }
      }
      // The strip being fed shows the background of the message fed.
      const sJQTickerMessage* current = t->GetCurrent();
      if (current && t->GetFeedPosition() >= 1 && t->GetFeedPosition() < w) {
        EXPECT_EQ(At(left + w - 1, top + h - 1) & 0xFFFFFF, background[current->id] & 0xFFFFFF)
            << "message " << current->id;
        ++strips;
      }
    }
    clicked += clicks;
    owner->DestroyChild(t);
  }
  // The runs went through clicks on messages, repeats and fed strips.
  EXPECT_GT(clicked, 0u);
  EXPECT_GT(restarts, 0u);
  EXPECT_GT(strips, 0u);
}

}  // namespace nValueInputModel
