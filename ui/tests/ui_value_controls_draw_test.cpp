// The value controls drawn end to end and driven by synthetic input: each
// control a child of the UI fixture's main window (headless device, render
// canvas, window manager, control manager), the frame read back. Image strips
// are drawn by the test, one flat colour per cell, so every cell can be found
// where the control puts it. Repeats run on the controls' test clock.
#include <gtest/gtest.h>

#include <climits>

#include "draw2d/JQDrawSurface.h"
#include "fonts/JQFontIf.h"
#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/controls/JQWinOptGrp.h"
#include "ui/controls/JQWinScrollbar.h"
#include "ui/controls/JQWinScrollbar2.h"
#include "ui/controls/JQWinSlider.h"
#include "ui/controls/JQWinSpinner.h"
#include "ui/tests/support/UIDeviceStack.h"
#include "ui/tests/support/UILogWin.h"
#include "ui/tests/support/UITestCheckButton.h"
#include "ui/tests/support/UIValueControlsFixture.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

uint32 gDrawClock = 0;
uint32 DrawClock() { return gDrawClock; }

class ValueDraw : public cUIValueControlsFixture {
 protected:
  void SetUp() override {
    gDrawClock = 5000;
    StartValueControls(96, 128, &DrawClock);
  }
  void TearDown() override { StopValueControls(); }
  // A strip of `cells` flat cells of w x h along x (or along y), cell i in colour Cell(i).
  static uint32 Cell(sint32 i) { return uint32(0x101010 * (i + 1)) ^ uint32(0x400000 * (i % 3)); }
  static cJQRefPtr<cIJQDrawSurface> Strip(sint32 cells, sint32 w, sint32 h, bool down = false) {
    return down ? Grid(1, cells, w, h) : Grid(cells, 1, w, h);
  }
  // A grid image: column c, row r in colour Cell(r * columns + c).
  static cJQRefPtr<cIJQDrawSurface> Grid(sint32 columns, sint32 rows, sint32 w, sint32 h) {
    return CellGrid(columns, rows, w, h, &Cell);
  }
  void Down(sint32 x, sint32 y) {
    Push(WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    Pump();
  }
  void Move(sint32 x, sint32 y, bool held = true) {
    Push(WM_MOUSEMOVE, held ? MK_LBUTTON : 0, MAKELPARAM(x, y));
    Pump();
  }
  void Up(sint32 x, sint32 y) {
    Push(WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    Pump();
  }
};

constexpr uint32 kFill = 0x0000C8, kInverse = 0xFFFF37;

}  // namespace

TEST_F(ValueDraw, SliderPlainAndFromAFourFrameStrip) {
  cJQRefPtr<cJQWinSlider> plain = Add<cJQWinSlider>({10, 10, 70, 30});
  plain->SetOrientation(1);
  plain->SetArea(10, 10, 70, 30);  // a 20 x 20 thumb, track 0 .. 40
  plain->SetFillColor(0, 0, 200);
  plain->SetMax(10);
  plain->SetValue(10);
  Frame();
  EXPECT_EQ(At(10 + 50, 10 + 5), kInverse);   // the thumb at the end
  EXPECT_EQ(At(10 + 20, 10 + 10), kInverse);  // the track line at half height
  EXPECT_EQ(At(10 + 20, 10 + 5), kFill);
  EXPECT_EQ(At(9, 15), 0u);
  plain->SetValue(0);
  Frame();
  EXPECT_EQ(At(10 + 5, 10 + 5), kInverse);
  EXPECT_EQ(At(10 + 50, 10 + 5), kFill);

  // Four frames of 8 x 10: start cap, track, end cap, thumb.
  cJQRefPtr<cJQWinSlider> skinned = Add<cJQWinSlider>({10, 40, 70, 80});
  skinned->SetOrientation(1);
  ASSERT_TRUE(skinned->SetThumbImage(Strip(4, 8, 10), nullptr));
  EXPECT_EQ(skinned->GetHeight(), 10);
  skinned->SetMax(52);
  skinned->SetValue(26);  // thumb at 26
  Frame();
  EXPECT_EQ(At(10 + 2, 45), Cell(0));
  EXPECT_EQ(At(10 + 15, 45), Cell(1));
  EXPECT_EQ(At(10 + 45, 45), Cell(1));
  EXPECT_EQ(At(10 + 56, 45), Cell(2));
  EXPECT_EQ(At(10 + 26, 45), Cell(3));
  EXPECT_EQ(At(10 + 33, 49), Cell(3));
  EXPECT_EQ(At(10 + 30, 50), 0u);  // nothing below the forced height

  // Vertical frames stacked: the minimum at the bottom.
  cJQRefPtr<cJQWinSlider> upright = Add<cJQWinSlider>({80, 10, 96, 90});
  ASSERT_TRUE(upright->SetThumbImage(Strip(4, 6, 8, true), nullptr));
  EXPECT_EQ(upright->GetWidth(), 6);
  upright->SetMax(4);
  upright->SetValue(0);
  Frame();
  EXPECT_EQ(At(82, 12), Cell(0));
  EXPECT_EQ(At(82, 40), Cell(1));
  EXPECT_EQ(At(82, 10 + 75), Cell(3));  // thumb at 72 .. 80
  EXPECT_EQ(At(82, 10 + 70), Cell(1));
  EXPECT_EQ(At(88, 40), 0u);
}

TEST_F(ValueDraw, SliderThumbDragWithSyntheticInput) {
  cJQRefPtr<cJQWinSlider> slider = Add<cJQWinSlider>({10, 10, 130, 30});
  slider->SetOrientation(1);
  slider->SetArea(10, 10, 90, 30);  // track 0 .. 60
  slider->SetMax(60);
  slider->SetFillColor(0, 0, 200);
  Down(10 + 40, 15);  // centred: 30
  EXPECT_EQ(slider->GetValue(), 30);
  Move(10 + 50, 15);
  Move(10 + 200, 15);
  Up(10 + 200, 15);
  EXPECT_EQ(slider->GetValue(), 60);
  EXPECT_EQ(Commands(kSliderNotifyChanged), 3u);
  EXPECT_EQ(Commands(kSliderNotifyReleased), 1u);
  Frame();
  EXPECT_EQ(At(10 + 70, 15), kInverse);
}

TEST_F(ValueDraw, ScrollbarCellsOfTheStripAndThePlainLook) {
  // 12 cells of 6 x 8; a horizontal bar 60 wide uses cells 0-5.
  cJQRefPtr<cJQWinScrollbar> bar = Add<cJQWinScrollbar>({4, 4, 64, 40});
  bar->SetOrientation(1);
  ASSERT_TRUE(bar->SetImage(nullptr, Strip(12, 6, 8), 0));
  EXPECT_EQ(bar->GetHeight(), 8);
  bar->SetRange(0, 10);
  bar->SetStepCounts(10, 1);
  bar->SetValue(0);  // thumb at the track start, 6
  Frame();
  EXPECT_EQ(At(4 + 2, 8), Cell(0));
  EXPECT_EQ(At(4 + 9, 8), Cell(2));
  EXPECT_EQ(At(4 + 30, 8), Cell(3));
  EXPECT_EQ(At(4 + 57, 8), Cell(4));
  // Pressing an arrow shows its pressed cell.
  Down(4 + 57, 6);
  Frame();
  EXPECT_EQ(At(4 + 57, 8), Cell(5));
  EXPECT_EQ(bar->GetValue(), 1);
  Up(4 + 57, 6);
  Frame();
  EXPECT_EQ(At(4 + 57, 8), Cell(4));

  // A vertical bar uses cells 6-11; its width is forced to one cell.
  cJQRefPtr<cJQWinScrollbar> upright = Add<cJQWinScrollbar>({80, 4, 96, 60});
  upright->SetOrientation(2);
  ASSERT_TRUE(upright->SetImage(nullptr, Strip(12, 6, 8), 0));
  EXPECT_EQ(upright->GetWidth(), 6);
  upright->SetRange(0, 10);
  upright->SetValue(10);  // the value grows downward: thumb at 56 - 16 = 40
  Frame();
  EXPECT_EQ(At(82, 6), Cell(6));
  EXPECT_EQ(At(82, 4 + 20), Cell(9));
  EXPECT_EQ(At(82, 4 + 42), Cell(8));
  EXPECT_EQ(At(82, 4 + 52), Cell(10));
  EXPECT_EQ(At(86, 20), 0u);

  // Without an image: arrows and thumb in the fill colour, the track inverted.
  cJQRefPtr<cJQWinScrollbar> plain = Add<cJQWinScrollbar>({4, 60, 64, 70});
  plain->SetOrientation(1);
  plain->SetArea(4, 60, 64, 70);
  plain->SetFillColor(0, 0, 200);
  plain->SetRange(0, 10);
  plain->SetValue(0);
  Frame();
  EXPECT_EQ(At(4 + 5, 65), kFill);
  EXPECT_EQ(At(4 + 15, 65), kFill);  // thumb 10 .. 20
  EXPECT_EQ(At(4 + 30, 65), kInverse);
  EXPECT_EQ(At(4 + 55, 65), kFill);
}

TEST_F(ValueDraw, ScrollbarTrackPagingAndArrowHoldRepeatWithDrawPasses) {
  cJQRefPtr<cJQWinScrollbar> bar = Add<cJQWinScrollbar>({4, 4, 94, 14});
  bar->SetOrientation(1);
  bar->SetArea(4, 4, 94, 14);  // arrows 10, track 10 .. 70
  bar->SetRange(0, 60);
  bar->SetStepCounts(60, 6);  // lines 1, pages 10
  bar->SetValue(0);
  Down(4 + 60, 8);  // the track after the thumb
  EXPECT_EQ(bar->GetValue(), 10);
  for (int i = 0; i < 3; ++i) {
    gDrawClock += 201;
    Frame();
  }
  EXPECT_EQ(bar->GetValue(), 40);  // paging goes on past the pointer
  gDrawClock += 100;
  Frame();
  EXPECT_EQ(bar->GetValue(), 40);
  Up(4 + 60, 8);
  gDrawClock += 500;
  Frame();
  EXPECT_EQ(bar->GetValue(), 40);
  // An arrow held: paused while the pointer is off it.
  Down(4 + 2, 8);
  EXPECT_EQ(bar->GetValue(), 39);
  Move(4 + 45, 8);
  gDrawClock += 400;
  Frame();
  EXPECT_EQ(bar->GetValue(), 39);
  Move(4 + 3, 8);
  Frame();
  EXPECT_EQ(bar->GetValue(), 38);
  Up(4 + 3, 8);
  EXPECT_GE(Commands(kSliderNotifyChanged), 6u);
}

TEST_F(ValueDraw, ImageScrollbarFlatLookAndStates) {
  cJQRefPtr<cJQWinScrollbar2> bar = Add<cJQWinScrollbar2>({10, 4, 40, 124});
  ASSERT_TRUE(bar->Create());
  bar->SetArea(10, 4, 40, 124);  // 18 wide; track 84; thumb 8 at the top
  ASSERT_EQ(bar->GetWidth(), 18);
  Frame();
  EXPECT_EQ(At(10 + 3, 4 + 3), 0xC8C8FFu);   // arrow face
  EXPECT_EQ(At(10 + 9, 4 + 9), 0x646482u);   // its mark
  EXPECT_EQ(At(10 + 9, 4 + 110), 0x646482u);  // the down arrow's mark
  EXPECT_EQ(At(10 + 9, 4 + 60), 0x9696BEu);  // track
  EXPECT_EQ(At(10 + 5, 4 + 22), 0xC8C8FFu);  // thumb 18 .. 26
  EXPECT_EQ(At(10 + 18, 30), 0u);
  // Hot, then pressed (sunken).
  Move(10 + 3, 4 + 3, false);
  Frame();
  EXPECT_EQ(At(10 + 3, 4 + 3), 0xDCDCFFu);
  Down(10 + 3, 4 + 3);
  Frame();
  EXPECT_EQ(At(10 + 3, 4 + 3), 0xB4B4FFu);
  Up(10 + 3, 4 + 3);
  EXPECT_EQ(owner->Of(kScrollbar2MsgReleased).size(), 1u);
  // A thumb drag: 38 pixels of a travel of 76 are half the range of 240.
  bar->SetValue(0, false);
  Down(10 + 5, 4 + 22);
  Move(10 + 5, 4 + 60);
  EXPECT_EQ(bar->GetValueDirect(), 120);
  Frame();
  EXPECT_EQ(At(10 + 5, 4 + 18 + 42 + 2), 0xB4B4FFu);  // the pressed thumb, sunken, at 42
  Up(10 + 5, 4 + 60);
  EXPECT_EQ(owner->Of(kScrollbar2MsgReleased).size(), 2u);
  EXPECT_EQ(owner->Of(kScrollbar2MsgReleased)[1].p3, 120u);
  // Disabled: grey arrows, flat thumb.
  bar->SetValue(0, false);
  bar->SetFlag(winflag_enabled, false);
  bar->Invalidate();
  Frame();
  EXPECT_EQ(At(10 + 3, 4 + 3), 0x808080u);
  EXPECT_EQ(At(10 + 5, 4 + 22), 0xBEBEBEu);
}

TEST_F(ValueDraw, ImageScrollbarImagesInTheirStates) {
  // Vertical: arrows 4 state columns x 2 arrows of 10 x 10; container caps of
  // 10 (a 10 x 40 image in four bands); thumb 4 state columns of 10 x 40.
  cJQRefPtr<cJQWinScrollbar2> bar = Add<cJQWinScrollbar2>({10, 4, 60, 104});
  bar->SetArrowsImage(Grid(4, 2, 10, 10));
  bar->SetContainerImage(Strip(4, 10, 10, true));
  bar->SetThumbImage(Grid(4, 1, 10, 40));
  ASSERT_TRUE(bar->Create());
  bar->SetArea(10, 4, 60, 104);
  ASSERT_EQ(bar->GetWidth(), 10);
  ASSERT_EQ(bar->GetArrowLength(), 10);
  ASSERT_EQ(bar->GetThumbLength(), 20);  // two caps
  Frame();
  EXPECT_EQ(At(15, 4 + 5), Cell(1));        // up arrow, normal: column 1, row 0
  EXPECT_EQ(At(15, 4 + 95), Cell(4 + 1));   // down arrow, normal: row 1
  EXPECT_EQ(At(15, 4 + 45), Cell(1));       // container middle: its second and third bands tiled
  EXPECT_EQ(At(15, 4 + 55), Cell(2));
  EXPECT_EQ(At(15, 4 + 85), Cell(3));       // container last cap
  EXPECT_EQ(At(15, 4 + 15), Cell(1));       // thumb, normal column
  // The thumb hot, then the down arrow hot and pressed.
  Move(15, 4 + 15, false);
  Frame();
  EXPECT_EQ(At(15, 4 + 15), Cell(2));
  Move(15, 4 + 95, false);
  Down(15, 4 + 95);
  Frame();
  EXPECT_EQ(At(15, 4 + 95), Cell(4 + 3));
  EXPECT_EQ(At(15, 4 + 5), Cell(1));
  Up(15, 4 + 95);
  EXPECT_EQ(bar->GetValueDirect(), 1);
}

TEST_F(ValueDraw, SpinnerFramesBevelsAndKeys) {
  // Four frames of 8 x 8, up buttons in the upper row, down in the lower.
  cJQRefPtr<cJQWinSpinner> spinner = Add<cJQWinSpinner>({10, 10, 18, 26});
  ASSERT_TRUE(spinner->SetButtonImage(Grid(4, 2, 8, 8)));
  spinner->SetRange(0, 100);
  spinner->SetStep(5);
  ASSERT_TRUE(spinner->Create());
  Frame();
  EXPECT_EQ(At(14, 14), Cell(1));      // up, normal
  EXPECT_EQ(At(14, 22), Cell(4 + 1));  // down, normal
  Move(14, 14, false);
  Frame();
  EXPECT_EQ(At(14, 14), Cell(3));  // hover
  Down(14, 14);
  Frame();
  EXPECT_EQ(At(14, 14), Cell(2));  // pressed
  EXPECT_EQ(At(14, 22), Cell(4 + 1));
  sint32 value = 0;
  spinner->GetValue(&value);
  EXPECT_EQ(value, 5);
  // Held: the next step after more than 400 ms of draw passes.
  gDrawClock += 401;
  Frame();
  spinner->GetValue(&value);
  EXPECT_EQ(value, 10);
  Up(14, 14);
  spinner->SetFlag(winflag_enabled, false);
  spinner->Invalidate();
  Frame();
  EXPECT_EQ(At(14, 14), Cell(0));
  EXPECT_EQ(At(14, 22), Cell(4));
  spinner->SetFlag(winflag_enabled, true);

  // Keys reach the focused spinner.
  mgr->SetFocus(spinner);
  owner->got.clear();
  Push(WM_KEYDOWN, 38, 1);
  Push(WM_KEYDOWN, 35, 1);
  Pump();
  spinner->GetValue(&value);
  EXPECT_EQ(value, 100);
  ASSERT_EQ(owner->Of(kSpinnerMsgValue).size(), 2u);
  EXPECT_EQ(owner->Of(kSpinnerMsgValue)[0].p2, 15u);

  // Without an image: two bevelled buttons in the grey face.
  cJQRefPtr<cJQWinSpinner> plain = Add<cJQWinSpinner>({40, 10, 80, 40});
  ASSERT_TRUE(plain->Create());
  Frame();
  EXPECT_EQ(At(40 + 20, 10 + 7), 0xC0C0C0u);
  EXPECT_EQ(At(40 + 20, 10 + 22), 0xC0C0C0u);
  EXPECT_EQ(At(40 + 20, 10 + 15), 0xF8F8F8u);  // the lower button's raised top edge
}

// A control disabled while its button or arrow is held never sees the mouse
// release (a disabled window takes no clicks): the hold ends with the capture,
// so the value stops stepping and comes back to the user's next press. A
// hidden spinner lets go of the capture it holds for the hover.
TEST_F(ValueDraw, SpinnerAndImageScrollbarHiddenOrDisabledWhileHeldStopStepping) {
  cJQRefPtr<cJQWinSpinner> spinner = Add<cJQWinSpinner>({10, 10, 50, 40});
  spinner->SetRange(0, 1000);
  ASSERT_TRUE(spinner->Create());
  Move(20, 15, false);
  Down(20, 15);
  sint32 value = 0;
  spinner->GetValue(&value);
  ASSERT_EQ(value, 1);
  spinner->SetFlag(winflag_enabled, false);
  EXPECT_EQ(mgr->GetCapture(), nullptr);
  Up(20, 15);
  for (int i = 0; i < 5; ++i) {
    gDrawClock += 500;
    Frame();
  }
  spinner->GetValue(&value);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(spinner->GetPressedPart(), kSpinnerPartNone);
  // Enabled again: a press steps once, as any press does.
  spinner->SetFlag(winflag_enabled, true);
  Move(21, 15, false);
  Down(21, 15);
  Up(21, 15);
  gDrawClock += 500;
  Frame();
  spinner->GetValue(&value);
  EXPECT_EQ(value, 2);

  // Hidden while it holds the capture for the hover: a click where it was
  // reaches the window under it and steps nothing.
  Move(20, 15, false);
  ASSERT_EQ(mgr->GetCapture(), spinner.get());
  spinner->Hide();
  EXPECT_EQ(mgr->GetCapture(), nullptr);
  owner->got.clear();
  Down(20, 15);
  Up(20, 15);
  spinner->GetValue(&value);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(owner->Of(kWinMsgMouseDownL).size(), 1u);

  cJQRefPtr<cJQWinScrollbar2> bar = Add<cJQWinScrollbar2>({60, 0, 78, 120});
  ASSERT_TRUE(bar->Create());
  bar->SetMax(100, false);
  bar->SetVisibleRange(10, false);
  bar->SetIncrement(1);
  Move(65, 115, false);
  Down(65, 115);  // the down arrow
  ASSERT_EQ(bar->GetValueDirect(), 1);
  ASSERT_TRUE(bar->GetRepeatTimer().IsActive());
  bar->SetFlag(winflag_enabled, false);
  EXPECT_FALSE(bar->GetRepeatTimer().IsActive());
  // A tick already on its way steps nothing, while the button is still down.
  for (int i = 0; i < 3; ++i) {
    cJQWinScrollbar2::RepeatTick(reinterpret_cast<uintptr_t>(bar.get()));
    mgr->DispatchPostedMessages();
  }
  EXPECT_EQ(bar->GetValueDirect(), 1);
  Up(65, 115);
  EXPECT_EQ(bar->GetPressedPart(), kScrollbar2PartNone);
  bar->SetFlag(winflag_enabled, true);
  Move(66, 115, false);
  Down(66, 115);
  Up(66, 115);
  EXPECT_EQ(bar->GetValueDirect(), 2);
}

TEST_F(ValueDraw, SpinnerDigitBoxEdgesFillAndCaption) {
  cIJQFont* font = fonts->CreateFontFromFile(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), 12, 0,
                                             false);
  ASSERT_NE(font, nullptr) << "fonts-dejavu-core is needed";
  ASSERT_TRUE(font->Open());
  ctrl->SetFont(kDefaultFontID, font);
  font->Release();
  cJQRefPtr<cIJQWinSpinner> spinner;
  spinner.Attach(ctrl->CreateSpinner(3, 1, 0, 99999, 1, 4321));
  ASSERT_TRUE(spinner);
  cIJQWin* win = spinner->GetWindow();
  win->SetOwner(owner);
  win->SetArea(8, 8, 88, 38);
  win->SetFillColor(0, 0, 200);
  ASSERT_TRUE(owner->AddChild(win));
  ASSERT_TRUE(win->Create());
  spinner->SetStyle(kSpinnerEdges | kSpinnerFill, true);
  spinner->SetTextColorValue(0, 0xFFFFFF);
  Frame();
  // Digit box 8 .. 88 - 4 - 15 (buttons half the height): edges dark left
  // and top, light right and bottom.
  EXPECT_EQ(At(8, 20), 0x404040u);
  EXPECT_EQ(At(30, 8), 0x404040u);
  EXPECT_EQ(At(8 + 60, 20), 0xC0C0C0u);
  EXPECT_EQ(At(30, 37), 0xC0C0C0u);
  EXPECT_EQ(At(10, 10), kFill);
  // The caption's white ink lies inside the text rectangle, right-aligned.
  sint32 inkLeft = INT_MAX, inkRight = INT_MIN, white = 0;
  for (sint32 y = 0; y < 128; ++y)
    for (sint32 x = 0; x < 96; ++x)
      if (At(x, y) == 0xFFFFFFu) {
        ++white;
        inkLeft = std::min(inkLeft, x);
        inkRight = std::max(inkRight, x);
      }
  EXPECT_GT(white, 10);
  EXPECT_GE(inkLeft, 8 + 4);
  EXPECT_LT(inkRight, 8 + 61 - 4);
  EXPECT_GT(inkRight, 8 + 40);
}

// -- Option group, with stand-in check buttons for its items.

namespace {

class OptionGroup : public ValueDraw {
 protected:
  void SetUp() override {
    ValueDraw::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    font = fonts->CreateFontFromFile(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), 12, 0, false);
    ASSERT_NE(font, nullptr) << "fonts-dejavu-core is needed";
    ASSERT_TRUE(font->Open());
    ctrl->SetFont(kOptGrpFontID, font);
    font->Release();
    ASSERT_TRUE(ctrl->AddControlHandler(&buttons));
  }
  void TearDown() override {
    ctrl->RemoveControlHandler(&buttons);
    ValueDraw::TearDown();
  }
  // A group without caption at (0, 0) in automatic mode, its column as high
  // as the area, owned by the logging window; not yet in the tree.
  cJQRefPtr<cJQWinOptGrp> Group(sint32 width, sint32 height) {
    cJQRefPtr<cJQWinOptGrp> group(new cJQWinOptGrp());
    group->SetID(30);
    group->SetOwner(owner);
    group->SetStyle(kOptGrpCaption, false);
    group->SetAutoFill(0, height);
    group->SetArea(0, 0, width, height);
    return group;
  }
  // Into the tree: Create sizes an automatic group to its content.
  void Attach(cJQWinOptGrp* group) { EXPECT_TRUE(owner->AddChild(group)); }
  static cJQRect AreaOf(cJQWinOptGrp* group, uint32 id) {
    cIJQWin* item = group->FindChildByID(id);
    return item ? item->GetAreaRef() : cJQRect{-1, -1, -1, -1};
  }

  cTestCheckBtnHandler buttons;
  cIJQFont* font = nullptr;
};

}  // namespace

TEST_F(OptionGroup, AutomaticFillColumnsAndManualFill) {
  // Column height 128, vertical gap 4, five items 30 high.
  cJQRefPtr<cJQWinOptGrp> group = Group(200, 128);
  EXPECT_EQ(group->GetColumnHeight(), 128);
  for (uint32 id = 1; id <= 5; ++id) ASSERT_TRUE(group->AddItem(id, cJQString("item"), 0, nullptr, nullptr));
  Attach(group);
  EXPECT_EQ(group->GetHeight(), 128);
  EXPECT_EQ(group->GetWidth(), 4 + 40 + 4 + 40 + 4);  // sized to the content
  struct sCase {
    uint32 id;
    cJQRect area;
  } five[] = {{1, {4, 4, 44, 34}}, {2, {4, 34, 44, 64}}, {3, {4, 64, 44, 94}}, {4, {4, 94, 44, 124}},
              {5, {48, 4, 88, 34}}};
  for (const sCase& c : five) EXPECT_EQ(AreaOf(group, c.id), c.area) << c.id;
  // Items take the group's item font and show their captions (style 0x2).
  ASSERT_EQ(buttons.made.size(), 5u);
  EXPECT_EQ(buttons.made[0]->font, font);
  EXPECT_TRUE(buttons.made[0]->HasStyle(0x4));
  EXPECT_EQ(cJQString(buttons.made[0]->GetCaption()), cJQString("item"));
  EXPECT_FALSE(group->AddItem(3, cJQString("again"), 0, nullptr, nullptr));
  EXPECT_FALSE(group->AddItem(0, cJQString("zero"), 0, nullptr, nullptr));
  owner->RemoveChild(group);

  // Created empty, a group is sized to its gaps; items added later are
  // arranged for that size (each starts a column) until the area is set.
  cJQRefPtr<cJQWinOptGrp> early = Group(200, 128);
  Attach(early);
  EXPECT_EQ(early->GetHeight(), 8);
  EXPECT_EQ(early->GetColumnHeight(), 8);
  owner->RemoveChild(early);

  // Widths 60, 90, 40, 40 in two columns of two: the second column starts
  // after the widest item so far.
  buttons.sizes = {{60, 30}, {90, 30}, {40, 30}, {40, 30}};
  buttons.next = 0;
  cJQRefPtr<cJQWinOptGrp> wide = Group(300, 90);
  for (uint32 id = 1; id <= 4; ++id) ASSERT_TRUE(wide->AddItem(id, cJQString("w"), 0, nullptr, nullptr));
  Attach(wide);
  EXPECT_EQ(AreaOf(wide, 3).left, 4 + 4 + 90);
  EXPECT_EQ(AreaOf(wide, 4), (cJQRect{98, 34, 138, 64}));
  cJQRect preferred;
  ASSERT_TRUE(wide->GetPreferredArea(&preferred));
  EXPECT_EQ(preferred, (cJQRect{142, 68, 0xFFFF, 0xFFFF}));
  // A smaller area is kept at the preferred minimum.
  wide->SetArea(0, 0, 10, 90);
  EXPECT_EQ(wide->GetWidth(), 142);

  // Manual fill leaves items where they were put and measures around them.
  ASSERT_TRUE(wide->SetAutoFill(1, 0));
  uint32 mode = 9;
  sint32 column = 0;
  wide->GetAutoFill(&mode, &column);
  EXPECT_EQ(mode, 1u);
  EXPECT_EQ(column, 1);
  ASSERT_TRUE(wide->MoveItem(1, 150, 70));
  ASSERT_TRUE(wide->SizeItem(2, 20, 20));
  EXPECT_FALSE(wide->MoveItem(77, 0, 0));
  wide->SetArea(0, 0, 400, 200);
  EXPECT_EQ(AreaOf(wide, 1), (cJQRect{150, 70, 210, 100}));
  ASSERT_TRUE(wide->GetPreferredArea(&preferred));
  EXPECT_EQ(preferred, (cJQRect{214, 104, 0xFFFF, 0xFFFF}));
}

TEST_F(OptionGroup, CaptionSitsAboveTheItems) {
  cJQRefPtr<cJQWinOptGrp> group(new cJQWinOptGrp());
  group->SetOwner(owner);
  group->SetCaption(cJQString("Pattern"));
  group->SetArea(0, 0, 200, 128);
  ASSERT_TRUE(owner->AddChild(group));
  ASSERT_TRUE(group->Create());
  cIJQWin* caption = group->FindChildByID(kOptGrpCaptionID);
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->GetLeft(), 4);
  EXPECT_EQ(caption->GetTop(), 4);
  EXPECT_EQ(cJQString(caption->GetCaption()), cJQString("Pattern"));
  ASSERT_TRUE(group->AddItem(8, cJQString("a"), 0, nullptr, nullptr));
  EXPECT_EQ(AreaOf(group, 8).top, 4 + caption->GetHeight() + 4);
  // Caption off: the caption child goes.
  group->SetStyle(kOptGrpCaption, false);
  mgr->ProcessDeleteLater();
  EXPECT_EQ(group->FindChildByID(kOptGrpCaptionID), nullptr);
}

TEST_F(OptionGroup, ClicksSelectItemsAndPostTheSelection) {
  cJQRefPtr<cJQWinOptGrp> group = Group(200, 128);
  for (uint32 id = 1; id <= 3; ++id) ASSERT_TRUE(group->AddItem(id, cJQString("o"), 0, nullptr, nullptr));
  Attach(group);
  ASSERT_TRUE(group->SelectItem(2));
  EXPECT_TRUE(owner->Of(kWinMsgCommand).empty());  // posted, not sent
  mgr->DispatchPostedMessages();
  ASSERT_EQ(owner->Of(kWinMsgCommand).size(), 1u);
  cJQWinMessage m = owner->Of(kWinMsgCommand)[0];
  EXPECT_EQ(m.p1, kOptGrpMsgSelect);
  EXPECT_EQ(m.p2, 30u);
  EXPECT_EQ(m.p3, 2u);
  EXPECT_TRUE(buttons.made[1]->IsToggled());

  // An ID no item has changes nothing: the display and the selection agree.
  EXPECT_FALSE(group->SelectItem(99));
  uint32 selected = 0;
  group->GetSelectedItem(&selected);
  EXPECT_EQ(selected, 2u);
  EXPECT_TRUE(buttons.made[1]->IsToggled());
  mgr->DispatchPostedMessages();
  EXPECT_EQ(owner->Of(kWinMsgCommand).size(), 1u);

  // A click on the third item (at 4, 64 .. 44, 94).
  owner->got.clear();
  Down(20, 70);
  Up(20, 70);
  mgr->DispatchPostedMessages();  // the button's click reaches the group
  mgr->DispatchPostedMessages();  // the group's selection reaches its owner
  ASSERT_EQ(owner->Of(kWinMsgCommand).size(), 1u);
  m = owner->Of(kWinMsgCommand)[0];
  EXPECT_EQ(m.p1, kOptGrpMsgSelect);
  EXPECT_EQ(m.p3, 3u);
  EXPECT_FALSE(buttons.made[1]->IsToggled());
  EXPECT_TRUE(buttons.made[2]->IsToggled());
  Frame();
  EXPECT_EQ(At(20, 70), kTestBtnOnColor & 0xFFFFFF);
  EXPECT_EQ(At(20, 40), kTestBtnOffColor & 0xFFFFFF);

  // Removing the selected item clears the selection.
  EXPECT_TRUE(group->RemoveItem(3));
  group->GetSelectedItem(&selected);
  EXPECT_EQ(selected, 0u);
  EXPECT_FALSE(group->RemoveItem(3 + 100));
  // Other commands are not the group's.
  EXPECT_FALSE(group->OnCommand(0x1234, 1));
}

TEST_F(OptionGroup, ColoursBitsEdgesAndPresets) {
  cJQRefPtr<cJQWinOptGrp> group = Group(60, 40);
  ASSERT_TRUE(group->AddItem(1, cJQString("x"), 0, nullptr, nullptr));
  Attach(group);
  group->SetArea(0, 0, 60, 40);
  cTestCheckBtn* item = buttons.made[0];
  // Item slots start as the font's colour: no colour bits, labels reset.
  EXPECT_FALSE(group->HasStyle(kOptGrpItemColor));
  EXPECT_EQ(item->colors[0], cTestCheckBtn::kUnset);
  EXPECT_TRUE(group->SetColorValue(2, 0x123456));
  EXPECT_TRUE(group->HasStyle(kOptGrpItemColor));
  EXPECT_EQ(item->colors[0], 0x123456u);
  EXPECT_EQ(item->colors[1], 0x123456u);
  EXPECT_EQ(item->colors[2], cTestCheckBtn::kUnset);
  EXPECT_TRUE(group->TakeColorFromFont(2));
  EXPECT_FALSE(group->HasStyle(kOptGrpItemColor));
  EXPECT_EQ(item->colors[0], cTestCheckBtn::kUnset);
  EXPECT_FALSE(group->TakeColorFromFont(5));
  // Edge slots: stored, answered false.
  EXPECT_FALSE(group->SetColorValue(6, 0x00FF00));
  uint32 value = 0;
  ASSERT_TRUE(group->GetColorValue(6, &value));
  EXPECT_EQ(value, 0x00FF00u);
  EXPECT_FALSE(group->SetColorValue(9, 0));
  EXPECT_FALSE(group->GetColorValue(9, &value));
  // Edges and fill drawn; the item paints itself.
  group->SetColorValue(5, 0xFF0000);
  group->SetColorValue(7, 0x0000FF);
  group->SetColorValue(8, 0xFFFF00);
  group->SetFillColor(0, 0, 200);
  group->SetStyle(kOptGrpFill, true);
  Frame();
  EXPECT_EQ(At(0, 20), 0xFF0000u);
  EXPECT_EQ(At(30, 0), 0x00FF00u);
  EXPECT_EQ(At(59, 20), 0x0000FFu);
  EXPECT_EQ(At(30, 39), 0xFFFF00u);
  EXPECT_EQ(At(50, 20), kFill);
  EXPECT_EQ(At(10, 10), kTestBtnOffColor & 0xFFFFFF);
  EXPECT_EQ(At(60, 20), 0u);

  // The preset: caption on, edges dark, dark, light, dark; column 128.
  cJQRefPtr<cIJQWinOptGrp> preset;
  const cJQString caption("Size");
  preset.Attach(ctrl->CreateOptionGroup(11, &caption, nullptr));
  ASSERT_TRUE(preset);
  EXPECT_TRUE(preset->HasStyle(kOptGrpCaption | kOptGrpEdges));
  EXPECT_FALSE(preset->HasStyle(kOptGrpFill));
  uint32 mode = 9;
  sint32 column = 0;
  preset->GetAutoFill(&mode, &column);
  EXPECT_EQ(column, 128);
  uint32 l = 0, t = 0, r = 0, b = 0;
  ASSERT_TRUE(preset->GetEdgeColorsNative(&l, &t, &r, &b));
  EXPECT_EQ(l, ctrl->GetColorNative(kColorDarkEdge));
  EXPECT_EQ(r, ctrl->GetColorNative(kColorLightEdge));
  EXPECT_EQ(b, ctrl->GetColorNative(kColorDarkEdge));
  EXPECT_NE(preset->GetWindow()->FindChildByID(kOptGrpCaptionID), nullptr);
  const cJQRect rect{5, 6, 105, 66};
  cJQRefPtr<cIJQWinOptGrp> placed;
  placed.Attach(ctrl->CreateOptionGroup(12, nullptr, &rect));
  placed->GetAutoFill(&mode, &column);
  EXPECT_EQ(column, 60);
  cJQRefPtr<cIJQWinOptGrp> styled;
  ASSERT_TRUE(ctrl->CreateStandardControl(0xC8963E3C, kIIDJQWinOptGrp, styled.AsOutVoid()));
  EXPECT_TRUE(styled->HasStyle(kOptGrpEdges));
}

// The flat image-less bar: the thumb's length is the visible share of the
// track (no less than its caps) and its place follows the value, touching
// the first arrow at the minimum and the second at the largest value;
// horizontal and vertical alike, never over the arrows.
TEST_F(ValueDraw, ImageScrollbarThumbFollowsValueAndVisibleRangeAtBothEnds) {
  struct Case {
    bool vertical;
    sint32 minimum, maximum, visible, value;
  };
  const Case cases[] = {
      {true, 0, 100, 25, 0},   {true, 0, 100, 25, 75},  {true, 0, 100, 25, 40},  {true, 0, 100, 25, 500},
      {false, -50, 50, 10, -50}, {false, -50, 50, 10, 40}, {false, -50, 50, 10, 0}, {true, 0, 100, 0, 100},
      {false, 0, 10, 20, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vertical << " " << c.minimum << ".." << c.maximum << " visible "
                                    << c.visible << " value " << c.value);
    cJQRefPtr<cJQWinScrollbar2> bar = Add<cJQWinScrollbar2>({10, 4, 40, 124});
    bar->SetVertical(c.vertical);
    ASSERT_TRUE(bar->Create());
    bar->SetArea(10, 4, c.vertical ? 40 : 90, c.vertical ? 124 : 40);
    bar->SetMin(c.minimum, false);
    bar->SetMax(c.maximum, false);
    bar->SetVisibleRange(c.visible, false);
    bar->SetValue(c.value, false);
    Frame();
    const sint32 length = c.vertical ? 120 : 80, arrow = 18, track = length - 2 * arrow;
    const sint64 range = sint64(c.maximum) - c.minimum;
    const sint32 thumb = c.visible >= range ? track : std::max<sint32>(sint32(track * c.visible / range), 8);
    const sint32 value = std::clamp<sint32>(c.value, c.minimum, std::max(c.maximum - c.visible, c.minimum));
    const sint32 travel = track - thumb;
    const sint32 r = sint32(range) - c.visible;
    const sint32 at = arrow + (r > 0 ? (travel * (value - c.minimum) + r / 2) / r : 0);
    // Along the middle of the bar: track colour outside the thumb, none inside.
    auto pixel = [&](sint32 along) {
      return c.vertical ? At(10 + 9, 4 + along) : At(10 + along, 4 + 5);
    };
    for (sint32 p = arrow; p < length - arrow; ++p) {
      const bool inThumb = p >= at && p < at + thumb;
      EXPECT_EQ(pixel(p) == 0x9696BEu, !inThumb) << "at " << p << " thumb " << at << "+" << thumb;
    }
    if (value == std::max(c.maximum - c.visible, c.minimum) && thumb < track) {
      EXPECT_EQ(at + thumb, length - arrow);
    }
    owner->RemoveChild(bar);
  }
}

// The image-less stepping bar: arrows at both ends, the square thumb between
// them at the share of the range the value has, touching the first arrow at
// the minimum and the second at the maximum; horizontal and vertical.
TEST_F(ValueDraw, ScrollbarThumbTouchesTheArrowsAtBothEnds) {
  struct Case {
    sint32 orientation, value, thumbAt;  // thumb start along the bar
  } cases[] = {{1, 0, 10}, {1, 50, 10 + 25}, {1, 100, 60}, {1, 400, 60},
               {2, 0, 10}, {2, 50, 10 + 25}, {2, 100, 60}, {2, -7, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << " value " << c.value);
    const bool across = c.orientation == 1;
    const cJQRect area = across ? cJQRect{4, 4, 84, 14} : cJQRect{4, 4, 14, 84};
    cJQRefPtr<cJQWinScrollbar> bar = Add<cJQWinScrollbar>(area);
    bar->SetOrientation(c.orientation);
    bar->SetArea(area.left, area.top, area.right, area.bottom);  // arrows and thumb 10, track 10 .. 60
    bar->SetFillColor(0, 0, 200);
    bar->SetRange(0, 100);
    bar->SetValue(c.value);
    Frame();
    for (sint32 p = 0; p < 80; ++p) {
      const uint32 px = across ? At(4 + p, 9) : At(9, 4 + p);
      const bool fill = p < 10 || p >= 70 || (p >= c.thumbAt && p < c.thumbAt + 10);
      EXPECT_EQ(px, fill ? kFill : kInverse) << "at " << p;
    }
    owner->RemoveChild(bar);
  }
}
