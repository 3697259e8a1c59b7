// The value controls' models without drawing: the slider's value and
// position, the scroll bar's steps, counts and indexes, the image scroll
// bar's clamping, thumb and drag, the spinner's clamping, captions and repeat
// timing on a test clock, and the presets and style ids that make them. A
// light framework with a started window manager; the controls' owner logs
// what it is sent.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "draw2d/JQDrawSurface.h"
#include "framework/core/JQDirector.h"
#include "framework/util/JQLocale.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/controls/JQWinScrollbar.h"
#include "ui/controls/JQWinScrollbar2.h"
#include "ui/controls/JQWinSlider.h"
#include "ui/controls/JQWinSpinner.h"
#include "ui/tests/support/UILogWin.h"

using namespace nUITest;

namespace {

uint32 gValueClock = 0;
uint32 ValueClock() { return gValueClock; }

class ValueControls : public cLightManager {
 protected:
  void SetUp() override {
    cLightManager::SetUp();
    ctrl = new cJQWinCtrlMgr();
    ctrl->AddRef();
    framework.RegisterService(ctrl);
    ASSERT_TRUE(ctrl->Start());
    owner = Win(77, {0, 0, 200, 100}, main);
    gValueClock = 1000;
    JQWinSetControlClock(&ValueClock);
  }
  void TearDown() override {
    JQWinSetControlClock(nullptr);
    main->DestroyChildren();
    owner = nullptr;
    ctrl->Stop();
    framework.UnregisterService(ctrl);
    ctrl->Release();
    cLightManager::TearDown();
    JQResetModuleCOMDirector();
  }
  static cJQRefPtr<cIJQDrawSurface> Image(sint32 w, sint32 h) {
    cJQRefPtr<cIJQDrawSurface> s;
    cIJQUnknown* object = JQNewDrawSurface();
    EXPECT_TRUE(object && object->QueryInterface(kIIDJQDrawSurface, s.AsOutVoid()));
    EXPECT_TRUE(s->Create(w, h, kPixelFormatA8R8G8B8, 32));
    return s;
  }
  // A control owned by the logging window, a child of it.
  template <class T>
  cJQRefPtr<T> Make(cJQRect area) {
    cJQRefPtr<T> control(new T());
    control->SetID(5);
    control->SetOwner(owner);
    control->SetAreaRect(area);
    EXPECT_TRUE(owner->AddChild(control));
    return control;
  }
  // The Command codes the owner received.
  std::vector<JQValueWord> Commands() const {
    std::vector<JQValueWord> codes;
    for (const cJQWinMessage& m : owner->Of(kWinMsgCommand)) codes.push_back(m.p1);
    return codes;
  }

  cJQWinCtrlMgr* ctrl = nullptr;
  cJQRefPtr<cLogWin> owner;
};

}  // namespace

// -- Slider.

TEST_F(ValueControls, SliderValueFollowsThePositionAndClamps) {
  struct sCase {
    sint32 minimum, maximum, set;
    sint32 value;
    float32 position;
  } cases[] = {
      {0, 10, 7, 7, 0.7f},
      {0, 10, 15, 10, 1.0f},
      {0, 10, -3, 0, 0.0f},
      {5, 5, 9, 5, 0.0f},  // an empty range: the track start, no division
      {5, 3, 4, 5, 0.0f},  // inverted: the maximum, then the minimum wins
      {INT_MIN, INT_MAX, INT_MAX, INT_MAX, 1.0f},
      {INT_MIN, INT_MAX, 0, 0, 0.5f},
  };
  for (const sCase& c : cases) {
    cJQRefPtr<cJQWinSlider> slider = Make<cJQWinSlider>({0, 0, 20, 100});
    slider->SetMin(c.minimum);
    slider->SetMax(c.maximum);
    owner->got.clear();
    slider->SetValue(c.set);
    EXPECT_EQ(slider->GetValue(), c.value) << c.minimum << ".." << c.maximum << " " << c.set;
    EXPECT_FLOAT_EQ(slider->GetPosition(), c.position) << c.set;
    EXPECT_TRUE(std::isfinite(slider->GetPosition()));
    EXPECT_EQ(slider->GetThumbRect().top, slider->GetThumbCoord());
    owner->RemoveChild(slider);
  }
}

TEST_F(ValueControls, SliderNotifiesOncePerChangeAndRefusesReentry) {
  cJQRefPtr<cJQWinSlider> slider = Make<cJQWinSlider>({0, 0, 20, 100});
  slider->SetMax(10);
  EXPECT_TRUE(slider->SetValue(7));
  EXPECT_FALSE(slider->SetValue(7));  // unchanged: nothing sent
  ASSERT_EQ(owner->Of(kWinMsgCommand).size(), 1u);
  const cJQWinMessage m = owner->Of(kWinMsgCommand)[0];
  EXPECT_EQ(m.p1, kSliderNotifyChanged);
  EXPECT_EQ(m.p2, 5u);
  EXPECT_EQ(m.p3, 0u);
  // A handler of the notification cannot change the value again.
  bool reentered = true;
  owner->onMessage = [&](cLogWin*, cJQWinMessage*) {
    reentered = slider->SetValue(2) || slider->SetPosition(0.25f);
  };
  EXPECT_TRUE(slider->SetValue(3));
  EXPECT_FALSE(reentered);
  EXPECT_EQ(slider->GetValue(), 3);
  owner->onMessage = nullptr;
  // Positions that are not finite are refused; others clamp.
  EXPECT_FALSE(slider->SetPosition(std::numeric_limits<float32>::quiet_NaN()));
  EXPECT_FALSE(slider->SetPosition(std::numeric_limits<float32>::infinity()));
  EXPECT_TRUE(slider->SetPosition(1.5f));
  EXPECT_FLOAT_EQ(slider->GetPosition(), 1.0f);
  EXPECT_EQ(slider->GetValue(), 10);
}

TEST_F(ValueControls, SliderGeometryVerticalMinimumAtTheBottomAndShortTracks) {
  // Vertical 20 x 100 without image: a 20 x 20 thumb, track from 80 up to 0.
  cJQRefPtr<cJQWinSlider> slider = Make<cJQWinSlider>({0, 0, 20, 100});
  slider->SetMax(10);
  EXPECT_EQ(slider->GetTrackStart(), 80);
  EXPECT_EQ(slider->GetTrackEnd(), 0);
  EXPECT_EQ(slider->GetThumbRect(), (cJQRect{0, 80, 20, 100}));
  slider->SetValue(10);
  EXPECT_EQ(slider->GetThumbRect(), (cJQRect{0, 0, 20, 20}));
  float32 position = -1;
  ASSERT_TRUE(slider->PointToPosition(&position, 5, 10 + 40));  // thumb centred on y 50
  EXPECT_FLOAT_EQ(position, 0.5f);
  ASSERT_TRUE(slider->PointToPosition(&position, 5, 500));
  EXPECT_FLOAT_EQ(position, 0.0f);

  // Minimum equal to maximum: the thumb stays at the track start.
  slider->SetMin(4);
  slider->SetMax(4);
  slider->SetPosition(0.75f);
  EXPECT_EQ(slider->GetThumbCoord(), slider->GetTrackStart());

  // Horizontal 20 x 20: a track no longer than the thumb gives position 0.
  cJQRefPtr<cJQWinSlider> tiny = Make<cJQWinSlider>({0, 0, 20, 100});
  tiny->SetOrientation(1);
  tiny->SetArea(0, 0, 20, 20);
  ASSERT_EQ(tiny->GetTrackStart(), tiny->GetTrackEnd());
  ASSERT_TRUE(tiny->PointToPosition(&position, 17, 3));
  EXPECT_FLOAT_EQ(position, 0.0f);
  // A zero-size window: finite positions still.
  tiny->SetArea(0, 0, 0, 0);
  ASSERT_TRUE(tiny->PointToPosition(&position, 3, 3));
  EXPECT_TRUE(std::isfinite(position));
}

TEST_F(ValueControls, SliderImageForcesThicknessAndFrames) {
  cJQRefPtr<cJQWinSlider> slider = Make<cJQWinSlider>({0, 0, 60, 40});
  slider->SetOrientation(1);
  cJQRefPtr<cIJQDrawSurface> strip = Image(32, 10);
  ASSERT_TRUE(slider->SetThumbImage(strip, nullptr));
  cJQRect frame;
  cIJQDrawSurface* image = nullptr;
  slider->GetThumbImage(&image, &frame);
  EXPECT_EQ(image, strip.get());
  EXPECT_EQ(frame, (cJQRect{0, 0, 8, 10}));
  EXPECT_EQ(slider->GetHeight(), 10);
  slider->SetArea(0, 0, 60, 50);
  EXPECT_EQ(slider->GetHeight(), 10);  // the thickness stays the frame's
  EXPECT_EQ(slider->GetTrackEnd(), 52);
  // An image narrower than its four frames: empty frames, no fault.
  cJQRefPtr<cIJQDrawSurface> narrow = Image(3, 10);
  ASSERT_TRUE(slider->SetThumbImage(narrow, nullptr));
  EXPECT_EQ(slider->GetThumbWidth(), 0);
  slider->SetValue(20);
  // Another orientation: stored image, false.
  slider->SetOrientation(3);
  EXPECT_FALSE(slider->SetThumbImage(strip, nullptr));
}

TEST_F(ValueControls, SliderDragSendsChangesThenOneRelease) {
  cJQRefPtr<cJQWinSlider> slider = Make<cJQWinSlider>({0, 0, 120, 20});
  slider->SetOrientation(1);
  slider->SetArea(0, 0, 120, 20);  // track 0 .. 100
  slider->SetMax(100);
  ASSERT_TRUE(slider->OnMouseDownL(60, 5, 0));  // thumb centred: 50
  EXPECT_EQ(slider->GetValue(), 50);
  slider->OnMouseMove(70, 5, 0);
  slider->OnMouseMove(70, 5, 0);  // no change, nothing sent
  slider->OnMouseMove(300, 5, 0);
  EXPECT_EQ(slider->GetValue(), 100);
  slider->OnMouseUpL(300, 5, 0);
  EXPECT_EQ(Commands(), (std::vector<JQValueWord>{kSliderNotifyChanged, kSliderNotifyChanged, kSliderNotifyChanged,
                                                 kSliderNotifyReleased}));
  EXPECT_FALSE(slider->HasCapture());
  // Keys go on to the owner.
  slider->OnKeyDown(65, 1);
  ASSERT_EQ(owner->Of(kWinMsgKeyDown).size(), 1u);
  EXPECT_EQ(owner->Of(kWinMsgKeyDown)[0].p1, 65u);
}

// -- Scroll bar.

TEST_F(ValueControls, ScrollbarStepSizesAndCounts) {
  cJQRefPtr<cJQWinScrollbar> bar = Make<cJQWinScrollbar>({0, 0, 16, 100});
  uint32 lines = 0, pages = 0;
  bar->GetStepCounts(&lines, &pages);
  EXPECT_EQ(lines, 32u);  // the initial range 0 .. 32
  EXPECT_EQ(pages, 32u);
  bar->SetRange(0, 100);
  struct sCase {
    sint32 lineSize, pageSize;
    bool lineOk, pageOk;
    uint32 lineCount, pageCount;
    sint32 lineStep, pageStep;
  } cases[] = {
      {10, 25, true, true, 10, 4, 10, 25},
      {3, 30, true, true, 33, 3, 3, 33},
      {0, 0, false, false, 33, 3, 3, 33},     // refused, nothing changed
      {-5, -1, false, false, 33, 3, 3, 33},   // negative sizes refused like 0
      {200, 200, true, true, 0, 0, 0, 0},     // counts of 0: no steps
  };
  for (const sCase& c : cases) {
    EXPECT_EQ(bar->SetLineSize(c.lineSize), c.lineOk) << c.lineSize;
    EXPECT_EQ(bar->SetPageSize(c.pageSize), c.pageOk) << c.pageSize;
    bar->GetStepCounts(&lines, &pages);
    EXPECT_EQ(lines, c.lineCount) << c.lineSize;
    EXPECT_EQ(pages, c.pageCount) << c.pageSize;
    EXPECT_EQ(bar->GetLineSize(), c.lineStep) << c.lineSize;
    EXPECT_EQ(bar->GetPageSize(), c.pageStep) << c.pageSize;
    bar->SetValue(50);
    bar->LineDown();
    EXPECT_EQ(bar->GetValue(), 50 + c.lineStep) << c.lineSize;
    bar->SetValue(50);
    bar->PageUp();
    EXPECT_EQ(bar->GetValue(), 50 - c.pageStep) << c.pageSize;
  }
  bar->SetStepCounts(0, 0);
  bar->GetStepCounts(&lines, &pages);
  EXPECT_EQ(lines, 100u);
  EXPECT_EQ(pages, 1u);
  bar->SetOrientation(7);
  EXPECT_EQ(bar->GetOrientation(), 0);
}

TEST_F(ValueControls, ScrollbarIndexConversionsAndEmptyRanges) {
  cJQRefPtr<cJQWinScrollbar> bar = Make<cJQWinScrollbar>({0, 0, 16, 100});
  bar->SetRange(0, 100);
  bar->SetStepCounts(11, 1);
  struct sCase {
    sint32 value;
    uint32 lineIndex;
  } cases[] = {{0, 0}, {9, 0}, {10, 1}, {55, 5}, {99, 9}, {100, 10}};
  for (const sCase& c : cases) {
    bar->SetValue(c.value);
    EXPECT_EQ(bar->GetLineIndex(), c.lineIndex) << c.value;
    EXPECT_EQ(bar->GetPageIndex(), 0u) << c.value;  // one page
  }
  EXPECT_EQ(bar->LineIndexToValue(0), 0);
  EXPECT_EQ(bar->LineIndexToValue(3), 30);
  EXPECT_EQ(bar->LineIndexToValue(10), 100);
  EXPECT_EQ(bar->PageIndexToValue(4), 0);
  // An empty range answers 0 (no division by zero).
  bar->SetRange(7, 7);
  EXPECT_EQ(bar->GetLineIndex(), 0u);
  EXPECT_EQ(bar->GetPageIndex(), 0u);
  bar->SetRange(9, 3);  // inverted
  EXPECT_EQ(bar->GetLineIndex(), 0u);
}

TEST_F(ValueControls, ScrollbarStepsSaturateAtTheBounds) {
  cJQRefPtr<cJQWinScrollbar> bar = Make<cJQWinScrollbar>({0, 0, 16, 100});
  bar->SetRange(INT_MIN, INT_MAX);
  bar->SetStepCounts(1, 1);
  bar->SetValue(INT_MAX);
  bar->LineDown();
  bar->PageDown();
  EXPECT_EQ(bar->GetValue(), INT_MAX);
  bar->SetValue(INT_MIN);
  bar->LineUp();
  bar->PageUp();
  EXPECT_EQ(bar->GetValue(), INT_MIN);
  bar->SetStepCounts(3, 3);
  bar->SetValue(0);
  EXPECT_EQ(bar->GetLineIndex(), 1u);
  EXPECT_EQ(bar->LineIndexToValue(2), INT_MAX);
}

TEST_F(ValueControls, ScrollbarStripCellsAndSizeHints) {
  cJQRefPtr<cJQWinScrollbar> bar = Make<cJQWinScrollbar>({0, 0, 30, 100});
  bar->SetOrientation(2);
  cJQRefPtr<cIJQDrawSurface> strip = Image(120, 14);
  ASSERT_TRUE(bar->SetImage(nullptr, strip, 0));
  cJQRect cell;
  cIJQDrawSurface* image = nullptr;
  uint32 reserved = 9;
  ASSERT_TRUE(bar->GetImage(&cell, &image, &reserved));
  EXPECT_EQ(cell, (cJQRect{60, 0, 70, 14}));  // cell 6: the vertical bar's
  EXPECT_EQ(reserved, 0u);
  EXPECT_EQ(bar->GetWidth(), 10);
  sint32 hints[4] = {};
  ASSERT_TRUE(bar->GetSizeHints(hints));
  EXPECT_EQ(std::vector<sint32>(hints, hints + 4), (std::vector<sint32>{10, 42, 10, 0xFFFF}));
  // Track between the arrows: from 14 to 100 - 14 - 14.
  EXPECT_EQ(bar->GetTrackStart(), 14);
  EXPECT_EQ(bar->GetTrackEnd(), 72);
  // A strip narrower than 12 cells: empty cells, no fault.
  ASSERT_TRUE(bar->SetImage(nullptr, Image(7, 14), 0));
  EXPECT_EQ(bar->GetThumbWidth(), 0);
  EXPECT_TRUE(bar->SetImage(nullptr, nullptr, 0));
  EXPECT_FALSE(bar->GetImage(nullptr, nullptr, nullptr));
  bar->SetOrientation(5);
  EXPECT_FALSE(bar->GetSizeHints(hints));
}

TEST_F(ValueControls, ScrollbarHitTestAndDrawPacedRepeat) {
  // Horizontal 100 x 10: arrows and thumb 10 x 10, track 10 .. 80.
  cJQRefPtr<cJQWinScrollbar> bar = Make<cJQWinScrollbar>({0, 0, 100, 10});
  bar->SetOrientation(1);
  bar->SetArea(0, 0, 100, 10);
  bar->SetRange(0, 70);
  bar->SetStepCounts(70, 7);  // lines of 1, pages of 10
  bar->SetValue(35);          // thumb at 10 + 35 = 45
  struct sCase {
    sint32 x;
    uint32 part;
  } parts[] = {{0, 1}, {9, 1}, {10, 3}, {44, 3}, {45, 5}, {54, 5}, {55, 4}, {89, 4}, {90, 2}, {99, 2}};
  for (const auto& p : parts) {
    uint32 part = 99;
    EXPECT_TRUE(bar->HitTestPart(&part, p.x, 5));
    EXPECT_EQ(part, p.part) << p.x;
  }
  uint32 part = 99;
  EXPECT_FALSE(bar->HitTestPart(&part, 100, 5));
  EXPECT_EQ(part, 0u);

  // Holding the first arrow: a step at the press, then one per draw after
  // more than 200 ms; off the arrow the repeat pauses, back on it resumes.
  ASSERT_TRUE(bar->OnMouseDownL(3, 5, 0));
  EXPECT_EQ(bar->GetValue(), 34);
  struct sStep {
    uint32 advance;
    bool move;
    sint32 x;
    sint32 value;
  } steps[] = {
      {150, false, 0, 34}, {50, false, 0, 34},  // exactly 200 ms: not yet
      {1, false, 0, 33},   {201, false, 0, 32}, {100, true, 50, 32},  // off the arrow
      {300, false, 0, 32}, {0, true, 4, 31},     // back on: the next draw steps
  };
  for (const sStep& s : steps) {
    gValueClock += s.advance;
    if (s.move) {
      bar->OnMouseMove(s.x, 5, 0);
      if (s.x == 4) bar->Draw();
    } else {
      bar->Draw();
    }
    EXPECT_EQ(bar->GetValue(), s.value) << gValueClock;
  }
  bar->OnMouseUpL(4, 5, 0);
  gValueClock += 1000;
  bar->Draw();
  EXPECT_EQ(bar->GetValue(), 31);

  // The track after the thumb pages on past the pointer until released.
  bar->SetValue(0);
  ASSERT_TRUE(bar->OnMouseDownL(30, 5, 0));
  EXPECT_EQ(bar->GetValue(), 10);
  for (int i = 0; i < 8; ++i) {
    gValueClock += 201;
    bar->Draw();
  }
  EXPECT_EQ(bar->GetValue(), 70);
  bar->OnMouseUpL(30, 5, 0);
  // The thumb drags.
  bar->SetValue(0);
  ASSERT_TRUE(bar->OnMouseDownL(15, 5, 0));
  EXPECT_EQ(bar->GetPressedPart(), uint32(kScrollbarPartThumb));
  bar->OnMouseMove(50, 5, 0);
  EXPECT_EQ(bar->GetValue(), 35);
  bar->OnMouseUpL(50, 5, 0);
  EXPECT_EQ(bar->GetPressedPart(), 0u);
}

// -- Image scroll bar.

TEST_F(ValueControls, ImageScrollbarClampsToTheVisibleRange) {
  cJQRefPtr<cJQWinScrollbar2> bar = Make<cJQWinScrollbar2>({0, 0, 18, 136});
  ASSERT_TRUE(bar->Create());
  struct sCase {
    sint32 minimum, maximum, visible, set, value;
  } cases[] = {
      {0, 256, 16, 300, 240},  {0, 256, 16, -4, 0},      {0, 256, 300, 50, 0},  // visible beyond the range
      {10, 5, 0, 7, 10},       {0, 256, -8, 256, 256},  // a negative range becomes 0
      {INT_MIN, INT_MAX, 0, INT_MAX, INT_MAX},           {INT_MIN, INT_MIN, 100, 0, INT_MIN},
  };
  for (const sCase& c : cases) {
    bar->SetVisibleRange(0, false);
    bar->SetMin(INT_MIN, false);
    bar->SetMax(INT_MAX, false);
    bar->SetMin(c.minimum, false);
    bar->SetMax(c.maximum, false);
    bar->SetVisibleRange(c.visible, false);
    bar->SetValue(c.set, false);
    EXPECT_EQ(bar->GetValueDirect(), c.value) << c.minimum << " " << c.maximum << " " << c.visible << " " << c.set;
    // The thumb stays inside the track.
    EXPECT_GE(bar->GetThumbPosition(), 0);
    EXPECT_LE(bar->GetThumbPosition() + bar->GetThumbLength(), 136 - 2 * bar->GetArrowLength());
  }
  // Notification only with notify set, only for a change.
  bar->SetMin(0, false);
  bar->SetMax(256, false);
  bar->SetVisibleRange(16, false);
  bar->SetValue(0, false);
  owner->got.clear();
  bar->SetValue(20, false);
  bar->SetValue(30, true);
  bar->SetValue(30, true);
  ASSERT_EQ(owner->Of(kScrollbar2MsgChanged).size(), 1u);
  const cJQWinMessage m = owner->Of(kScrollbar2MsgChanged)[0];
  EXPECT_EQ(m.p1, reinterpret_cast<JQValueWord>(static_cast<cIJQWin*>(bar.get())));
  EXPECT_EQ(m.p2, 5u);
  EXPECT_EQ(m.p3, 30u);
}

TEST_F(ValueControls, ImageScrollbarThumbGeometry) {
  // No images: arrows 18 long; a vertical bar 18 x 136 has a track of 100.
  cJQRefPtr<cJQWinScrollbar2> bar = Make<cJQWinScrollbar2>({0, 0, 40, 136});
  ASSERT_TRUE(bar->Create());
  bar->SetArea(0, 0, 40, 136);
  EXPECT_EQ(bar->GetWidth(), 18);  // the preferred thickness
  struct sCase {
    sint32 maximum, visible, value, length, position;
  } cases[] = {
      {256, 16, 0, 8, 0},      // 100 x 16 / 256 = 6, raised to two caps
      {256, 16, 240, 8, 92},   {256, 16, 120, 8, 46},
      {200, 100, 50, 50, 25},  {100, 100, 0, 100, 0},  // the whole range visible: the thumb fills the track
      {100, 300, 0, 100, 0},
  };
  for (const sCase& c : cases) {
    bar->SetMax(c.maximum, false);
    bar->SetVisibleRange(c.visible, false);
    bar->SetValue(c.value, false);
    EXPECT_EQ(bar->GetThumbLength(), c.length) << c.maximum << " " << c.visible << " " << c.value;
    EXPECT_EQ(bar->GetThumbPosition(), c.position) << c.maximum << " " << c.visible << " " << c.value;
  }
  // Too short for arrows and a minimum thumb: no thumb, never part 5.
  bar->SetArea(0, 0, 18, 46);
  EXPECT_EQ(bar->GetThumbLength(), 0);
  for (sint32 y = 0; y < 46; ++y) EXPECT_NE(bar->HitTest(5, y), kScrollbar2PartThumb) << y;
  bar->SetArea(0, 0, 18, 0);
  EXPECT_EQ(bar->GetThumbLength(), 0);
  // Images measure the metrics: a horizontal bar of a 40 x 40 arrows image
  // (two arrows of 20, four rows of 10), a 16 x 12 container, a 24 x 32 thumb.
  bar->SetVertical(false);
  bar->SetArrowsImage(Image(40, 40));
  bar->SetContainerImage(Image(16, 12));
  bar->SetThumbImage(Image(24, 32));
  sint32 w = 0, h = 0;
  bar->GetPreferredSize(&w, &h);
  EXPECT_EQ(w, 2 * 6 + 2 * 20);
  EXPECT_EQ(h, 12);
  EXPECT_EQ(bar->GetArrowLength(), 20);
}

TEST_F(ValueControls, ImageScrollbarDragAndRelease) {
  cJQRefPtr<cJQWinScrollbar2> bar = Make<cJQWinScrollbar2>({0, 0, 18, 136});
  ASSERT_TRUE(bar->Create());
  bar->SetMax(200, false);
  bar->SetVisibleRange(100, false);  // thumb 50 of a track of 100; travel 50
  ASSERT_EQ(bar->HitTest(5, 18 + 10), kScrollbar2PartThumb);
  ASSERT_TRUE(bar->OnMouseDownL(5, 18 + 10, 0));
  bar->OnMouseMove(5, 18 + 10 + 25, 0);
  EXPECT_EQ(bar->GetValueDirect(), 50);
  bar->OnMouseMove(5, 500, 0);
  EXPECT_EQ(bar->GetValueDirect(), 100);
  bar->OnMouseMove(5, -500, 0);
  EXPECT_EQ(bar->GetValueDirect(), 0);
  bar->OnMouseUpL(5, 20, 0);
  EXPECT_EQ(owner->Of(kScrollbar2MsgReleased).size(), 1u);
  EXPECT_EQ(owner->Of(kScrollbar2MsgChanged).size(), 3u);
  // The whole range visible: dragging keeps the minimum.
  bar->SetVisibleRange(400, false);
  ASSERT_TRUE(bar->OnMouseDownL(5, 60, 0));
  bar->OnMouseMove(5, 100, 0);
  EXPECT_EQ(bar->GetValueDirect(), 0);
  bar->OnMouseUpL(5, 100, 0);
  EXPECT_EQ(owner->Of(kScrollbar2MsgReleased).size(), 2u);
  // Extreme bounds: the drag's products do not overflow.
  bar->SetMin(INT_MIN, false);
  bar->SetMax(INT_MAX, false);
  bar->SetVisibleRange(1, false);
  bar->SetValue(0, false);
  const sint32 thumb = 18 + bar->GetThumbPosition();
  ASSERT_TRUE(bar->OnMouseDownL(5, thumb, 0));
  bar->OnMouseMove(5, thumb + 1000, 0);
  EXPECT_EQ(bar->GetValueDirect(), INT_MAX - 1);
  bar->OnMouseUpL(5, thumb, 0);
}

TEST_F(ValueControls, ImageScrollbarRepeatTicksArePostedAndStepOnTheWindowThread) {
  cJQRefPtr<cJQWinScrollbar2> bar = Make<cJQWinScrollbar2>({0, 0, 18, 136});
  ASSERT_TRUE(bar->Create());
  bar->SetIncrement(3);
  bar->SetValue(100, false);
  bar->OnMouseMove(5, 130, 0);  // hover on the down arrow
  ASSERT_EQ(bar->GetHotPart(), kScrollbar2PartSecondArrow);
  ASSERT_TRUE(bar->OnMouseDownL(5, 130, 0));
  EXPECT_EQ(bar->GetValueDirect(), 103);
  uint32 interval = 0;
  ASSERT_TRUE(bar->GetRepeatTimer().IsActive());
  bar->GetRepeatTimer().GetInterval(&interval);
  EXPECT_EQ(interval, kScrollbar2FirstRepeatMs);
  bar->GetRepeatTimer().Stop();  // the test drives the ticks itself
  // A tick: the period becomes 70 ms, a message is posted, the step runs
  // when the posted queue is dispatched.
  cJQWinScrollbar2::RepeatTick(reinterpret_cast<uintptr_t>(bar.get()));
  bar->GetRepeatTimer().GetInterval(&interval);
  EXPECT_EQ(interval, kScrollbar2RepeatMs);
  EXPECT_EQ(bar->GetValueDirect(), 103);
  mgr->DispatchPostedMessages();
  EXPECT_EQ(bar->GetValueDirect(), 106);
  // Off the arrow: ticks step nothing (the timer keeps running).
  bar->OnMouseMove(5, 60, 0);
  cJQWinScrollbar2::RepeatTick(reinterpret_cast<uintptr_t>(bar.get()));
  mgr->DispatchPostedMessages();
  EXPECT_EQ(bar->GetValueDirect(), 106);
  bar->OnMouseMove(5, 131, 0);
  cJQWinScrollbar2::RepeatTick(reinterpret_cast<uintptr_t>(bar.get()));
  mgr->DispatchPostedMessages();
  EXPECT_EQ(bar->GetValueDirect(), 109);
  bar->OnMouseUpL(5, 131, 0);
  EXPECT_FALSE(bar->GetRepeatTimer().IsActive());
  EXPECT_EQ(owner->Of(kScrollbar2MsgReleased).size(), 1u);
  // Steps saturate: the largest increment from near the top stays in range.
  bar->SetMax(INT_MAX, false);
  bar->SetVisibleRange(0, false);
  bar->SetIncrement(INT_MAX);
  bar->SetValue(INT_MAX - 5, false);
  ASSERT_TRUE(bar->OnMouseDownL(5, 130, 0));
  EXPECT_EQ(bar->GetValueDirect(), INT_MAX);
  bar->OnMouseUpL(5, 130, 0);
  bar->Destroy();
  EXPECT_FALSE(bar->GetRepeatTimer().IsActive());
}

// -- Spinner.

TEST_F(ValueControls, SpinnerClampsStepsAndSaturates) {
  cJQRefPtr<cJQWinSpinner> spinner = Make<cJQWinSpinner>({0, 0, 40, 30});
  spinner->SetRange(0, 10);
  spinner->SetValue(10);
  owner->got.clear();
  spinner->OnKeyDown(38, 0);  // Up at the maximum: nothing
  EXPECT_TRUE(owner->Of(kSpinnerMsgValue).empty());
  spinner->SetValue(-5);
  ASSERT_EQ(owner->Of(kSpinnerMsgValue).size(), 1u);
  EXPECT_EQ(owner->Of(kSpinnerMsgValue)[0].p1, 5u);
  EXPECT_EQ(owner->Of(kSpinnerMsgValue)[0].p2, 0u);
  struct sCase {
    sint32 minimum, maximum, start, step;
    uint32 key;
    sint32 value;
  } cases[] = {
      {0, 10, 4, 3, 38, 7},   {0, 10, 4, 3, 40, 1},   {0, 10, 4, 3, 35, 10}, {0, 10, 4, 3, 36, 0},
      {5, 3, 0, 1, 38, 3},    // inverted: raised to 5, then the maximum wins
      {INT_MIN, INT_MAX, INT_MAX, 1, 38, INT_MAX},       // the largest value stepping up stays
      {INT_MIN, INT_MAX, INT_MIN + 1, 7, 40, INT_MIN},  // and the smallest stepping down
      {INT_MIN, INT_MAX, 0, INT_MIN, 40, INT_MAX},
  };
  for (const sCase& c : cases) {
    spinner->SetRange(INT_MIN, INT_MAX);
    spinner->SetValue(c.start);
    spinner->SetRange(c.minimum, c.maximum);
    spinner->SetStep(c.step);
    spinner->OnKeyDown(c.key, 0);
    sint32 value = 0;
    spinner->GetValue(&value);
    EXPECT_EQ(value, c.value) << c.minimum << ".." << c.maximum << " " << c.start << " key " << c.key;
  }
  // Other keys go to the owner.
  owner->got.clear();
  spinner->OnKeyDown(65, 2);
  spinner->OnKeyUp(65, 2);
  EXPECT_EQ(owner->Types(), (std::vector<uint32>{kWinMsgKeyDown, kWinMsgKeyUp}));
}

TEST_F(ValueControls, SpinnerCaptionsPlainGroupedAndCurrency) {
  cJQRefPtr<cJQLocaleService> locale(new cJQLocaleService());
  framework.RegisterService(locale);
  cJQRefPtr<cJQWinSpinner> spinner = Make<cJQWinSpinner>({0, 0, 40, 30});
  spinner->SetRange(INT_MIN, INT_MAX);
  spinner->SetValue(1234567);
  EXPECT_EQ(cJQString(spinner->GetCaption()), cJQString("1234567"));
  spinner->SetStyle(kSpinnerAutoNumberComma, true);
  EXPECT_EQ(cJQString(spinner->GetCaption()), cJQString("1,234,567"));
  spinner->SetStyle(kSpinnerAutoNumberCurrency, true);
  EXPECT_TRUE(spinner->HasStyle(kSpinnerAutoNumberCurrency));
  EXPECT_FALSE(spinner->HasStyle(kSpinnerAutoNumberComma));
  cJQString money;
  ASSERT_TRUE(locale->GetLocale(0)->FormatCurrency(1234567, money, nullptr));
  EXPECT_EQ(cJQString(spinner->GetCaption()), money);
  spinner->SetValue(-42);
  locale->GetLocale(0)->FormatCurrency(-42, money, nullptr);
  EXPECT_EQ(cJQString(spinner->GetCaption()), money);
  // Without the autonumber bit the caption is left alone.
  spinner->SetStyle(kSpinnerAutoNumber, false);
  spinner->SetCaption(cJQString("own"));
  spinner->SetValue(5);
  EXPECT_EQ(cJQString(spinner->GetCaption()), cJQString("own"));
  framework.UnregisterService(locale);
  // Without a locale the grouped style falls back to plain digits.
  spinner->SetStyle(kSpinnerAutoNumber | kSpinnerAutoNumberComma, true);
  spinner->SetValue(2500);
  EXPECT_EQ(cJQString(spinner->GetCaption()), cJQString("2500"));
}

TEST_F(ValueControls, SpinnerRepeatSlowsDownTo50MsAndPausesOffTheButton) {
  cJQRefPtr<cJQWinSpinner> spinner = Make<cJQWinSpinner>({0, 0, 40, 30});
  spinner->SetRange(0, 1000);
  spinner->OnMouseMove(5, 3, 0);  // over the up button: capture taken
  EXPECT_TRUE(spinner->HasCapture());
  ASSERT_TRUE(spinner->OnMouseDownL(5, 3, 0));
  sint32 value = 0;
  spinner->GetValue(&value);
  EXPECT_EQ(value, 1);  // a step at the press
  // Draw every millisecond and note when the value changes.
  std::vector<uint32> intervals;
  uint32 last = gValueClock;
  for (int ms = 0; ms < 2100; ++ms) {
    ++gValueClock;
    sint32 before = 0;
    spinner->GetValue(&before);
    spinner->Draw();
    spinner->GetValue(&value);
    if (value != before) {
      intervals.push_back(gValueClock - last);
      last = gValueClock;
    }
  }
  // Each step comes once more than the delay has passed: 400, 350 ... 50.
  const std::vector<uint32> expected{401, 351, 301, 251, 201, 151, 101, 51, 51, 51};
  ASSERT_GE(intervals.size(), expected.size());
  EXPECT_EQ(std::vector<uint32>(intervals.begin(), intervals.begin() + 10), expected);
  // Sliding off pauses; sliding back waits 400 ms again.
  spinner->OnMouseMove(5, 25, 0);  // the down button
  spinner->GetValue(&value);
  const sint32 paused = value;
  gValueClock += 1000;
  spinner->Draw();
  spinner->GetValue(&value);
  EXPECT_EQ(value, paused);
  spinner->OnMouseMove(5, 3, 0);
  gValueClock += 400;
  spinner->Draw();
  spinner->GetValue(&value);
  EXPECT_EQ(value, paused);
  gValueClock += 1;
  spinner->Draw();
  spinner->GetValue(&value);
  EXPECT_EQ(value, paused + 1);
  spinner->OnMouseUpL(5, 3, 0);
  EXPECT_EQ(spinner->GetRepeatDelay(), kSpinnerFirstRepeatMs);
  EXPECT_TRUE(spinner->HasCapture());  // still over a button
  spinner->OnMouseMove(50, 50, 0);
  EXPECT_FALSE(spinner->HasCapture());
}

TEST_F(ValueControls, SpinnerMetricsWithAndWithoutImage) {
  cJQRefPtr<cJQWinSpinner> spinner = Make<cJQWinSpinner>({0, 0, 40, 30});
  spinner->SetArea(0, 0, 40, 30);
  EXPECT_EQ(spinner->GetButtonWidth(), 40);
  EXPECT_EQ(spinner->GetButtonHeight(), 15);
  spinner->SetArea(0, 0, 3, -4);  // raised to the smallest button
  EXPECT_EQ(spinner->GetWidth(), 8);
  EXPECT_EQ(spinner->GetHeight(), 8);
  ASSERT_TRUE(spinner->SetDigitsPlacement(1));
  spinner->SetArea(0, 0, 60, 40);
  EXPECT_EQ(spinner->GetButtonHeight(), 20);
  EXPECT_EQ(spinner->GetButtonWidth(), 16);  // h / 2 lowered to the largest
  spinner->SetArea(0, 0, 60, 10);
  EXPECT_EQ(spinner->GetButtonWidth(), 8);  // raised to the smallest
  EXPECT_FALSE(spinner->SetDigitsPlacement(3));
  EXPECT_FALSE(spinner->SetDigitsPlacement(-1));
  EXPECT_FALSE(spinner->SetTextAlign(3));
  EXPECT_FALSE(spinner->SetTextColorValue(3, 0));
  EXPECT_FALSE(spinner->GetTextColorValue(0, nullptr));  // not set
  const uint32 red = 0xFF0000;
  EXPECT_FALSE(spinner->SetEdgeColorValue(4, &red));
  // An image of four frames: buttons a quarter wide and half high.
  cJQRefPtr<cIJQDrawSurface> image = Image(40, 24);
  ASSERT_TRUE(spinner->SetButtonImage(image));
  EXPECT_EQ(spinner->GetButtonWidth(), 10);
  EXPECT_EQ(spinner->GetButtonHeight(), 12);
  spinner->SetArea(0, 0, 5, 5);
  EXPECT_EQ(spinner->GetHeight(), 24);  // two buttons high
  EXPECT_EQ(spinner->GetWidth(), 18);   // a button and the padding
  const cJQRect part{20, 0, 28, 10};
  ASSERT_TRUE(spinner->SetButtonImageRect(image, &part));
  EXPECT_TRUE(spinner->HasStyle(kSpinnerImageRect));
  EXPECT_EQ(spinner->GetButtonWidth(), 2);
  EXPECT_EQ(spinner->GetButtonHeight(), 5);
  // Hit test, placement 1: the digit box left of the buttons.
  spinner->SetArea(0, 0, 60, 24);
  uint32 hit = 9;
  EXPECT_TRUE(spinner->HitTest(10, 3, &hit));
  EXPECT_EQ(hit, 0u);
  EXPECT_TRUE(spinner->HitTest(59, 3, &hit));
  EXPECT_EQ(hit, 1u);
  EXPECT_TRUE(spinner->HitTest(59, 20, &hit));
  EXPECT_EQ(hit, 2u);
  EXPECT_FALSE(spinner->HitTest(60, 3, &hit));
}

// -- Presets and style ids.

TEST_F(ValueControls, PresetsAndStyleIdsMakeTheValueControls) {
  cJQRefPtr<cIJQWinSlider> slider;
  slider.Attach(ctrl->CreateSlider(41, 1, 0, 50, 20));
  ASSERT_TRUE(slider);
  EXPECT_EQ(slider->GetWindow()->GetID(), 41u);
  EXPECT_EQ(slider->GetValue(), 20);
  sint32 orientation = 0;
  slider->GetOrientation(&orientation);
  EXPECT_EQ(orientation, 1);

  cJQRefPtr<cIJQWinScrollbar> bar;
  ASSERT_TRUE(ctrl->CreateStandardControl(0x28963E2C, kIIDJQWinScrollbar, bar.AsOutVoid()));
  sint32 minimum = 1, maximum = 0;
  bar->GetRange(&minimum, &maximum);
  EXPECT_EQ(minimum, 0);
  EXPECT_EQ(maximum, 200);
  EXPECT_EQ(bar->GetValue(), 100);
  EXPECT_EQ(bar->GetOrientation(), 1);
  cJQRefPtr<cIJQWinScrollbar> vertical;
  ASSERT_TRUE(ctrl->CreateStandardControl(0x48963E30, kIIDJQWinScrollbar, vertical.AsOutVoid()));
  EXPECT_EQ(vertical->GetOrientation(), 2);
  cJQRefPtr<cIJQWinSlider> face;
  EXPECT_TRUE(vertical->QueryInterface(kIIDJQWinSlider, face.AsOutVoid()));

  cJQRefPtr<cIJQWinSpinner> spinner;
  spinner.Attach(ctrl->CreateSpinner(42, 1, -5, 5, 2, 9));
  ASSERT_TRUE(spinner);
  sint32 value = 0, step = 0, placement = 0;
  spinner->GetValue(&value);
  spinner->GetStep(&step);
  spinner->GetDigitsPlacement(&placement);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(step, 2);
  EXPECT_EQ(placement, 1);
  EXPECT_EQ(spinner->GetWindow()->GetID(), 42u);

  // The class directory makes the value controls by class id.
  for (uint32 clsid : {kJQWinSliderClassID, kJQWinScrollbarClassID, kJQWinScrollbar2ClassID, kJQWinSpinnerClassID}) {
    cJQRefPtr<cIJQWin> window;
    ASSERT_TRUE(JQGetWinClassDirector()->CreateObject(clsid, kIIDJQWin, window.AsOutVoid())) << std::hex << clsid;
    EXPECT_TRUE(window);
  }
}
