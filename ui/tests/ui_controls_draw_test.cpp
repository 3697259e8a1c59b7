// The simple controls drawn end to end: each control a child of the main
// window of the UI fixture (headless device, render canvas, window manager,
// control manager), the frame read back and compared with what the test
// expects: fills, edges and bevels exact, images copied exactly, text placed
// where the font puts the same string in a memory surface. Synthetic input
// reaches the controls through the output window.
#include <gtest/gtest.h>

#include <climits>

#include "draw2d/JQDrawSurface.h"
#include "fonts/JQFontIf.h"
#include "framework/core/JQText.h"
#include "ui/controls/JQWinBMP.h"
#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/controls/JQWinFlatRect.h"
#include "ui/controls/JQWinOutline.h"
#include "ui/controls/JQWinText.h"
#include "ui/tests/support/UIControlsStack.h"
#include "ui/tests/support/UILogWin.h"

using namespace nUITest;

namespace {

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class ControlsDraw : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(96, 64);
    ASSERT_FALSE(HasFatalFailure());
  }
  void TearDown() override {
    if (main) main->DestroyChildren();
    StopControls();
  }
  static cJQRect Grow(cJQRect box, sint32 x, sint32 y) {
    return {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1), std::max(box.bottom, y + 1)};
  }
};

}  // namespace

TEST_F(ControlsDraw, FlatRectFillsAndDrawsItsEdgesAndBevels) {
  struct sCase {
    uint8 style;
    uint32 left, top, right, bottom;
  } cases[] = {
      {0x00, 0x102030, 0x102030, 0x102030, 0x102030},  // a plain filled window
      {0x20, 0x404040, 0x404040, 0xC0C0C0, 0xC0C0C0},  // sunken
      {0x30, 0xC0C0C0, 0xC0C0C0, 0x404040, 0x404040},  // raised wins
      {0x05, 0xFF0000, 0x102030, 0xFF0000, 0x102030},  // left and right edges only
  };
  for (const sCase& c : cases) {
    cJQRefPtr<cJQWinFlatRect> rect(new cJQWinFlatRect());
    rect->SetArea(10, 8, 40, 30);
    rect->SetFillColor(0x10, 0x20, 0x30);
    rect->SetAllEdgeColors(255, 0, 0);
    rect->SetStyle(c.style);
    ASSERT_TRUE(main->AddChild(rect));
    Frame();
    EXPECT_EQ(At(20, 18), 0x102030u) << int(c.style);
    EXPECT_EQ(At(10, 18), c.left) << int(c.style);
    EXPECT_EQ(At(20, 8), c.top) << int(c.style);
    EXPECT_EQ(At(39, 18), c.right) << int(c.style);
    EXPECT_EQ(At(20, 29), c.bottom) << int(c.style);
    EXPECT_EQ(At(9, 18), 0u);
    EXPECT_EQ(At(40, 18), 0u);
    EXPECT_EQ(At(20, 30), 0u);
    main->RemoveChild(rect);
  }
  // No fill and no edges: nothing drawn.
  cJQRefPtr<cJQWinFlatRect> none(new cJQWinFlatRect());
  none->SetArea(10, 8, 40, 30);
  none->SetFillColor(255, 255, 255);
  none->SetStyle(0x40);
  ASSERT_TRUE(main->AddChild(none));
  Frame();
  EXPECT_EQ(InkBox(0, {0, 0, 96, 64}).left, INT_MAX);
}

TEST_F(ControlsDraw, OutlineRectangleBevelsAndFilledPolygon) {
  cJQRefPtr<cJQWinOutline> outline(new cJQWinOutline());
  outline->SetArea(4, 4, 24, 20);
  outline->SetColor(1, 255, 0, 0);
  outline->SetColor(2, 0, 0, 255);
  outline->SetColor(0, 0, 255, 0);
  ASSERT_TRUE(main->AddChild(outline));
  struct sCase {
    uint32 style, topLeft, bottomRight, inside;
  } cases[] = {
      {kOutlineSunken, 0xFF0000, 0x0000FF, 0},
      {kOutlineRaised | kOutlineFilled, 0x0000FF, 0xFF0000, 0x00FF00},
      {kOutlineFlat, 0xFF0000, 0xFF0000, 0},
  };
  for (const sCase& c : cases) {
    outline->SetStyle(c.style);
    outline->SetDirty();
    Frame();
    EXPECT_EQ(At(10, 4), c.topLeft) << c.style;     // top
    EXPECT_EQ(At(4, 10), c.topLeft) << c.style;     // left
    EXPECT_EQ(At(23, 10), c.bottomRight) << c.style;  // right
    EXPECT_EQ(At(10, 19), c.bottomRight) << c.style;  // bottom
    EXPECT_EQ(At(10, 10), c.inside) << c.style;
  }

  // A filled polygon: a square given as points, edges off.
  outline->SetArea(30, 10, 70, 50);
  const cJQWinPoint square[] = {{30, 30}, {10, 30}, {10, 10}, {30, 10}};
  ASSERT_TRUE(outline->SetPoints(4, square, false, false));
  outline->SetStyle(kOutlinePolygon | kOutlineFilled);
  Frame();
  EXPECT_EQ(At(30 + 20, 10 + 20), 0x00FF00u);
  EXPECT_EQ(At(30 + 5, 10 + 20), 0u);
  EXPECT_EQ(At(30 + 20, 10 + 35), 0u);
  // A polygon reaching far outside draws only inside the window.
  const cJQWinPoint huge[] = {{-1000000000, -1000000000}, {1000000000, -1000000000}, {0, 1000000000}};
  ASSERT_TRUE(outline->SetPoints(3, huge, false, false));
  outline->SetStyle(kOutlinePolygon | kOutlineFilled | kOutlineFlat);
  Frame();
  EXPECT_EQ(At(50, 12), 0x00FF00u);
  EXPECT_EQ(InkBox(0, {0, 0, 96, 64}), (cJQRect{30, 10, 70, 50}));
}

TEST_F(ControlsDraw, ImageWindowCopiesItsImageAndItsSourceRect) {
  cJQRefPtr<cIJQDrawSurface> image = Memory(8, 6);
  for (sint32 y = 0; y < 6; ++y)
    for (sint32 x = 0; x < 8; ++x) image->SetPixel(x, y, 0xFF000000u | uint32(x * 30) << 16 | uint32(y * 40) << 8 | 7);
  cJQRefPtr<cIJQWinBMP> bmp;
  bmp.Attach(ctrl->CreateImageWindow(3, image, true));
  ASSERT_TRUE(bmp);
  cIJQWin* win = bmp->GetWindow();
  win->MoveTo(20, 10);
  ASSERT_TRUE(main->AddChild(win));
  Frame();
  for (sint32 y = 0; y < 6; ++y)
    for (sint32 x = 0; x < 8; ++x)
      EXPECT_EQ(At(20 + x, 10 + y), uint32(x * 30) << 16 | uint32(y * 40) << 8 | 7) << x << "," << y;
  EXPECT_EQ(At(19, 10), 0u);

  // The source rectangle shifted by its own left and top, over the fill colour.
  win->SetSize(12, 10);
  win->SetFillColor(0, 0, 200);
  bmp->SetStyle(kWinBMPNoBackground | kWinBMPSourceRect, false);
  bmp->SetStyle(kWinBMPSourceRectShifted, true);
  bmp->SetSourceRect({2, 1, 5, 3});
  win->SetDirty();
  Frame();
  EXPECT_EQ(At(20 + 2, 10 + 1), uint32(2 * 30) << 16 | uint32(1 * 40) << 8 | 7);
  EXPECT_EQ(At(20 + 4, 10 + 2), uint32(4 * 30) << 16 | uint32(2 * 40) << 8 | 7);
  EXPECT_EQ(At(20 + 5, 10 + 2), 0x0000C8u);
  EXPECT_EQ(At(20, 10), 0x0000C8u);
}

TEST_F(ControlsDraw, TextIsPlacedWhereTheFontDrawsTheSameString) {
  cIJQFont* font = fonts->CreateFontFromFile(cJQString(kDejaVuSans), 12, 0, false);
  ASSERT_NE(font, nullptr) << "fonts-dejavu-core is needed";
  ASSERT_TRUE(font->Open());
  ctrl->SetFont(kDefaultFontID, font);
  font->Release();

  for (uint32 alignment : {0u, 4u, 8u}) {
    cJQRefPtr<cJQWinText> text(new cJQWinText());
    text->SetArea(8, 6, 88, 46);
    text->SetFillColor(0, 0, 128);
    text->SetCaption(cJQString("Wall"));
    ASSERT_TRUE(main->AddChild(text));
    ASSERT_TRUE(text->Create());
    ASSERT_EQ(text->GetFontRef(), font);
    text->SetColor(0, 0xFFFFFFFF);
    text->SetColor(1, 0xFF000080);
    ASSERT_TRUE(text->SetAlignment(alignment));
    Frame();
    // Opaque: the area is filled; the text lies inside.
    EXPECT_EQ(At(8, 6), 0x000080u);
    EXPECT_EQ(At(87, 45), 0x000080u);
    const cJQRect ink = InkBox(0x000080, {8, 6, 88, 46});

    // The same string drawn by the font into memory at the text rectangle.
    cJQRefPtr<cIJQDrawSurface> memory = Memory(96, 64);
    memory->Fill(0xFF000080, nullptr);
    const cJQRect& r = text->GetTextRect();
    const cJQWString units = JQToUTF16(cJQString("Wall"));
    font->DrawTextBox(memory, {r.left + 8, r.top + 6, r.right + 8, r.bottom + 6},
                      reinterpret_cast<const uint16*>(units.data()), sint32(units.size()), sint32(alignment / 3),
                      0xFFFFFFFF, 0xFF000080, nullptr, nullptr);
    cJQRect expected{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (sint32 y = 0; y < 64; ++y)
      for (sint32 x = 0; x < 96; ++x)
        if ((memory->GetPixel(x, y) & 0xFFFFFF) != 0x000080) expected = Grow(expected, x, y);
    EXPECT_NE(ink.left, INT_MAX) << alignment;
    EXPECT_EQ(ink, expected) << alignment;
    main->RemoveChild(text);
  }
}

// A see-through buffer keys the control manager's transparent colour: black
// text and a black fill drawn into it stay, the key colour shows the parent.
TEST_F(ControlsDraw, SeeThroughBuffersKeepBlackAndShowTheParentWhereTheKeyColourIs) {
  cIJQFont* font = fonts->CreateFontFromFile(cJQString(kDejaVuSans), 12, 0, false);
  ASSERT_NE(font, nullptr) << "fonts-dejavu-core is needed";
  ASSERT_TRUE(font->Open());
  ctrl->SetFont(kDefaultFontID, font);
  font->Release();
  ctrl->SetColor(0x08963F6C, 255, 0, 255);
  constexpr uint32 kSeeThrough = winflag_pbuff | winflag_pbufftrans | winflag_pbufferase;

  cJQRefPtr<cJQWinFlatRect> back(new cJQWinFlatRect());
  back->SetArea(0, 0, 96, 64);
  back->SetFillColor(255, 255, 255);
  ASSERT_TRUE(main->AddChild(back));
  // Black text on a white fill, as the dialogs' texts are.
  cJQRefPtr<cJQWinText> text(new cJQWinText());
  text->SetArea(4, 4, 92, 30);
  text->SetFillColor(255, 255, 255);
  text->SetCaption(cJQString("Leave?"));
  text->SetFlag(kSeeThrough, true);
  ASSERT_TRUE(back->AddChild(text));
  text->SetColor(0, 0xFF000000);
  text->SetColor(1, 0xFFFFFFFF);
  // A black band and a band of the key colour.
  cJQRefPtr<cJQWinFlatRect> black(new cJQWinFlatRect());
  black->SetArea(4, 36, 48, 60);
  black->SetFillColor(0, 0, 0);
  black->SetFlag(kSeeThrough, true);
  ASSERT_TRUE(back->AddChild(black));
  cJQRefPtr<cJQWinFlatRect> key(new cJQWinFlatRect());
  key->SetArea(48, 36, 92, 60);
  key->SetFillColor(255, 0, 255);
  key->SetFlag(kSeeThrough, true);
  ASSERT_TRUE(back->AddChild(key));
  ASSERT_NE(text->GetBuffer(), nullptr);
  Frame();

  int dark = 0;
  for (sint32 y = 4; y < 30; ++y)
    for (sint32 x = 4; x < 92; ++x) dark += (At(x, y) & 0xFFFFFF) < 0x404040 ? 1 : 0;
  EXPECT_GT(dark, 20);
  EXPECT_EQ(At(20, 48) & 0xFFFFFF, 0x000000u);
  EXPECT_EQ(At(70, 48) & 0xFFFFFF, 0xFFFFFFu);
  main->RemoveChild(back);
}

TEST_F(ControlsDraw, ClicksOnNotifyTextsAndFlatRectsReachTheParent) {
  cJQRefPtr<cLogWin> panel(new cLogWin(1, {10, 10, 90, 60}));
  ASSERT_TRUE(main->AddChild(panel));
  panel->takes = {kWinMsgMouseDownL, kWinMsgMouseUpL};
  cJQRefPtr<cJQWinFlatRect> rect(new cJQWinFlatRect());
  rect->SetArea(5, 5, 25, 25);
  ASSERT_TRUE(panel->AddChild(rect));
  cJQRefPtr<cJQWinText> text(new cJQWinText());
  text->SetArea(40, 5, 70, 25);
  text->SetStyle(kWinTextNotify, true);
  ASSERT_TRUE(panel->AddChild(text));

  Click(10 + 5 + 3, 10 + 5 + 4);  // on the flat rectangle
  Pump();
  ASSERT_EQ(panel->Of(kWinMsgMouseDownL).size(), 1u);
  EXPECT_EQ(JQWinMsgX(panel->Of(kWinMsgMouseDownL)[0]), 8);
  EXPECT_EQ(JQWinMsgY(panel->Of(kWinMsgMouseDownL)[0]), 9);
  panel->got.clear();
  Click(10 + 40 + 2, 10 + 5 + 1);  // on the text
  Pump();
  ASSERT_EQ(panel->Of(kWinMsgMouseUpL).size(), 1u);
  EXPECT_EQ(JQWinMsgX(panel->Of(kWinMsgMouseUpL)[0]), 42);
  EXPECT_EQ(JQWinMsgY(panel->Of(kWinMsgMouseUpL)[0]), 6);
}

TEST_F(ControlsDraw, ImageWindowReportsPressesToItsOwner) {
  cJQRefPtr<cLogWin> owner(new cLogWin(9, {0, 0, 96, 64}));
  ASSERT_TRUE(main->AddChild(owner));
  owner->takes = {kMsgBMPMouseDown, kMsgBMPMouseUp};
  cJQRefPtr<cJQWinBMP> bmp(new cJQWinBMP());
  bmp->SetArea(20, 20, 40, 40);
  bmp->SetID(31);
  bmp->SetOwner(owner);
  ASSERT_TRUE(owner->AddChild(bmp));
  Click(25, 27);
  Pump();
  ASSERT_EQ(owner->Of(kMsgBMPMouseDown).size(), 1u);
  const cJQWinMessage down = owner->Of(kMsgBMPMouseDown)[0];
  EXPECT_EQ(down.p1, 5u);
  EXPECT_EQ(down.p2, 7u);
  EXPECT_EQ(down.p3, 31u);
  EXPECT_EQ(owner->Of(kMsgBMPMouseUp).size(), 1u);
  // Transparent to hit tests: the press goes to the window beneath.
  owner->got.clear();
  bmp->SetStyle(kWinBMPMouseTransparent, true);
  owner->takes.insert(kWinMsgMouseDownL);
  Click(25, 27);
  Pump();
  EXPECT_TRUE(owner->Of(kMsgBMPMouseDown).empty());
  EXPECT_EQ(owner->Of(kWinMsgMouseDownL).size(), 1u);
}

TEST_F(ControlsDraw, ControlManagerConvertsColoursThroughTheRenderCanvas) {
  EXPECT_NE(ctrl->GetColorNative(0x28963FA8), 0u);  // white
  ctrl->SetColorNative(0x1234, ctrl->GetColorNative(0xE8963F95));
  uint8 r = 0, g = 1, b = 1;
  ctrl->GetColorRGB(0x1234, &r, &g, &b);
  EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({255, 0, 0}));
  EXPECT_EQ(ctrl->GetColorNative(0x99999999), 0u);
}

TEST_F(ControlsDraw, ImageWindowColourKeyLeavesKeyedPixelsTransparent) {
  // Behind: a red panel. In front: an image whose centre is magenta.
  cJQRefPtr<cJQWinFlatRect> back(new cJQWinFlatRect());
  back->SetArea(0, 0, 96, 64);
  back->SetFillColor(255, 0, 0);
  ASSERT_TRUE(main->AddChild(back));
  cJQRefPtr<cIJQDrawSurface> image = Memory(6, 6);
  for (sint32 y = 0; y < 6; ++y)
    for (sint32 x = 0; x < 6; ++x)
      image->SetPixel(x, y, (x >= 2 && x < 4 && y >= 2 && y < 4) ? 0xFFFF00FFu : 0xFF00C000u);
  cJQRefPtr<cIJQWinBMP> bmp;
  bmp.Attach(ctrl->CreateImageWindow(4, image, true));
  ASSERT_TRUE(bmp);
  cIJQWin* win = bmp->GetWindow();
  win->MoveTo(10, 10);
  ASSERT_TRUE(main->AddChild(win));
  // Without the colour-key flag every pixel is copied.
  Frame();
  EXPECT_EQ(At(12, 12), 0xFF00FFu);
  EXPECT_EQ(At(10, 10), 0x00C000u);
  // With it, the key's pixels show what lies behind.
  win->SetColorKey(0xFFFF00FF);
  win->SetFlag(winflag_colorkey, true);
  win->SetDirty();
  Frame();
  EXPECT_EQ(At(12, 12), 0xFF0000u);
  EXPECT_EQ(At(13, 13), 0xFF0000u);
  EXPECT_EQ(At(11, 12), 0x00C000u);
  EXPECT_EQ(At(15, 15), 0x00C000u);
}
