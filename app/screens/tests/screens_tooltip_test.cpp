// The balloon tooltip window on the UI test stack: the wrap widths it tries
// (and where it stops for a text no width fits), the side of the anchor it
// chooses, the dirty marks, the bar fraction, and the frame's corners and
// pointer read back from a drawn frame.
#include <gtest/gtest.h>

#include "app/screens/KVToolTipWindow.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;

namespace {

// The frame picture's cell (column, row) in its own colour.
uint32 CellColour(sint32 column, sint32 row) {
  return 0xFF000000u | uint32(column * 50 + 10) << 16 | uint32(row * 50 + 10) << 8 | 0x80u;
}

class ToolTip : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(792, 566);
    if (HasFatalFailure()) return;
    font = UseFont(12);
    // The class factory's object, with no reference yet.
    tip = static_cast<cKVToolTipWindow*>(static_cast<cIJQWin*>(KVNewToolTipWindow()));
    ASSERT_TRUE(main->AddChild(tip.get()));
    tip->SetArea(cJQRect{16, 16, 776, 550});
    ASSERT_TRUE(tip->Create());
  }
  void TearDown() override {
    if (tip) {
      main->RemoveChild(tip.get());
      tip->Destroy();
      tip = nullptr;
    }
    StopControls();
  }
  // One word whose width lies in (low, high] in the default font.
  std::string WordOfWidth(sint32 low, sint32 high) {
    std::string s;
    while (nJQWinText::Width(font, (s + "M").c_str()) <= low) s += "M";
    while (nJQWinText::Width(font, s.c_str()) <= low) s += "i";
    EXPECT_LE(nJQWinText::Width(font, s.c_str()), high);
    return s;
  }
  cIJQFont* font = nullptr;
  cJQRefPtr<cKVToolTipWindow> tip;
};

}  // namespace

TEST_F(ToolTip, TheTitleIsMeasuredAgainTenPixelsWiderUntilItFitsButNotPastTheArea) {
  ASSERT_NE(font, nullptr);
  tip->SetTitle(cJQString(WordOfWidth(250, 260).c_str()));
  tip->Layout();
  EXPECT_EQ(tip->GetTitleWidthsTried(), (std::vector<sint32>{240, 250, 260}));
  EXPECT_EQ(tip->GetTitleRect().Height(), font->GetLineAdvance()) << "one line";
  // A text that fits at once is measured once.
  tip->SetTitle(cJQString("Floor patterns"));
  tip->Layout();
  EXPECT_EQ(tip->GetTitleWidthsTried(), std::vector<sint32>{240});
  // A word wider than the area: the widths stop at the area's width and the
  // text is laid out there.
  tip->SetArea(cJQRect{0, 0, 300, 500});
  tip->SetTitle(cJQString(WordOfWidth(400, 420).c_str()));
  tip->Layout();
  const std::vector<sint32>& tried = tip->GetTitleWidthsTried();
  ASSERT_FALSE(tried.empty());
  EXPECT_EQ(tried.back(), 300);
  EXPECT_EQ(tried.size(), 7u);  // 240, 250, ..., 300
  EXPECT_EQ(tip->GetDirty(), 0u);
}

TEST_F(ToolTip, TheSideFitsTheAnchorInTheArea) {
  tip->SetTitle(cJQString("Walls"));
  tip->SetBody(cJQString("Patterns for the walls of a room."));
  const struct {
    cKVPoint anchor;
    uint8 side;
  } cases[] = {
      {{26, 300}, kKVTipRight},   // 10 pixels from the left edge, the cell is 16
      {{770, 300}, kKVTipLeft},   // 6 from the right edge
      {{400, 300}, kKVTipAbove},  // room above
      {{400, 40}, kKVTipBelow},   // none above, room below
  };
  for (const auto& c : cases) {
    tip->SetAnchor(c.anchor);
    EXPECT_EQ(tip->GetDirty() & kKVTipDirtyPosition, kKVTipDirtyPosition);
    tip->Layout();
    EXPECT_EQ(tip->GetSide(), c.side) << c.anchor.x << "," << c.anchor.y;
    const cJQRect& box = tip->GetBoxRect();
    const cJQRect& pointer = tip->GetPointerRect();
    // The box keeps the offset's distance from the anchor; the pointer
    // reaches from the box to the anchor inside the window.
    switch (c.side) {
      case kKVTipRight:
        EXPECT_EQ(box.left, c.anchor.x + 28);
        EXPECT_LE(pointer.left, c.anchor.x + 28 - 16);
        break;
      case kKVTipLeft:
        EXPECT_EQ(box.right, c.anchor.x - 28);
        break;
      case kKVTipAbove:
        EXPECT_EQ(box.bottom, c.anchor.y - 28);
        break;
      case kKVTipBelow:
        EXPECT_EQ(box.top, c.anchor.y + 28);
        break;
    }
    const cJQRect& w = tip->GetWindowRect();
    EXPECT_TRUE(pointer.left >= w.left && pointer.right <= w.right && pointer.top >= w.top &&
                pointer.bottom <= w.bottom);
    EXPECT_EQ(tip->GetScreenAreaRef(), w);
  }
}

TEST_F(ToolTip, AFontTheControlsLackFallsBackToTheDefaultFont) {
  // The tooltip manager sets its own two fonts at every help request; a
  // font the control manager does not hold must not leave the balloon
  // without its texts.
  constexpr uint32 kNoSuchFont = 0x0BADF0E7;
  tip->SetTitleFont(kNoSuchFont);
  tip->SetTextFont(kNoSuchFont);
  tip->SetTitle(cJQString("Walls"));
  tip->SetBody(cJQString("Patterns for the walls of a room."));
  tip->Layout();
  EXPECT_EQ(tip->GetTitleRect().Height(), font->GetLineAdvance()) << "the title in the default font";
  EXPECT_EQ(tip->GetBodyRect().Height(), font->GetLineAdvance()) << "the body in the default font";
  EXPECT_EQ(tip->GetTextFontId(), kNoSuchFont) << "the id asked for is kept";
}

TEST_F(ToolTip, MarksAndTheBarFraction) {
  tip->SetTitle(cJQString("Roofs"));
  tip->Layout();
  EXPECT_EQ(tip->GetDirty(), 0u);
  tip->SetTitle(cJQString("Roofs"));
  tip->SetAnchor(tip->GetAnchor());
  tip->SetArea(tip->GetArea());
  EXPECT_EQ(tip->GetDirty(), 0u) << "nothing changed, nothing to lay out";
  tip->SetTitle(cJQString("Floors"));
  EXPECT_EQ(tip->GetDirty(), kKVTipDirtyTexts);
  tip->SetWrapWidth(300);
  EXPECT_EQ(tip->GetDirty(), kKVTipDirtyTexts) << "the wrap width marks nothing";
  tip->Layout();

  cJQRefPtr<cIJQDrawSurface> bar = Memory(20, 8);
  const struct {
    float32 in, stored;
  } cases[] = {{1.5f, 1.0f}, {-0.5f, 0.0f}, {0.25f, 0.25f}};
  for (const auto& c : cases) {
    tip->SetProgressBar(bar.get(), 3, c.in);
    EXPECT_EQ(tip->GetBarFraction(), c.stored) << c.in;
  }
  tip->Layout();
  // A changed fraction alone marks nothing; the bar is three pictures wide.
  tip->SetProgressBar(bar.get(), 3, 0.75f);
  EXPECT_EQ(tip->GetDirty(), 0u);
  EXPECT_EQ(tip->GetBarRect().Width(), 60);
  EXPECT_EQ(tip->GetBarRect().Height(), 4);
  EXPECT_GE(tip->GetContentWidth(), 60);
  // The factory's window answers the balloon's interface; its ID is fixed.
  cJQRefPtr<cIKVToolTipWindow> face;
  EXPECT_TRUE(tip->QueryInterface(kIIDKVToolTipWindow, face.AsOutVoid()));
  EXPECT_EQ(tip->GetID(), kKVToolTipWindowID);
  EXPECT_TRUE(tip->GetFlag(winflag_ignoremouse));
}

TEST_F(ToolTip, TheFramesCornersAndPointerAreDrawnWhereTheLayoutPutsThem) {
  ASSERT_NE(font, nullptr);
  // A frame picture with one colour per cell.
  cJQRefPtr<cIJQDrawSurface> frame = Memory(80, 80);
  for (sint32 y = 0; y < 80; ++y)
    for (sint32 x = 0; x < 80; ++x) frame->SetPixel(x, y, CellColour(x / 16, y / 16));
  tip->SetFrameImage(frame.get(), 8, 6);
  tip->SetTitle(cJQString("Floors"));
  tip->SetBody(cJQString("Patterns for the floors."));
  const struct {
    cKVPoint anchor;
    uint8 side;
    sint32 column, row;  // the pointer cell at the pointer rectangle's top left
  } cases[] = {
      {{26, 300}, kKVTipRight, 0, 4},
      {{770, 300}, kKVTipLeft, 2, 4},
      {{400, 300}, kKVTipAbove, 4, 2},
      {{400, 40}, kKVTipBelow, 4, 0},
  };
  for (const auto& c : cases) {
    // Hidden, moved and shown again, as the tooltip manager does: showing
    // lays it out.
    tip->Hide();
    tip->SetAnchor(c.anchor);
    tip->Show();
    EXPECT_EQ(tip->GetDirty(), 0u);
    ASSERT_EQ(tip->GetSide(), c.side);
    Frame();
    const cJQRect b = tip->GetBoxRect();
    auto rgb = [&](sint32 x, sint32 y) { return At(x, y) & 0xFFFFFFu; };
    EXPECT_EQ(rgb(b.left, b.top), CellColour(0, 0) & 0xFFFFFFu) << int(c.side);
    EXPECT_EQ(rgb(b.right - 1, b.top), CellColour(3, 0) & 0xFFFFFFu) << int(c.side);
    EXPECT_EQ(rgb(b.left, b.bottom - 1), CellColour(0, 3) & 0xFFFFFFu) << int(c.side);
    EXPECT_EQ(rgb(b.right - 1, b.bottom - 1), CellColour(3, 3) & 0xFFFFFFu) << int(c.side);
    // The top edge between the corners (beside a pointer above the box), from cell (1, 0).
    const cJQRect p = tip->GetPointerRect();
    sint32 x = (b.left + b.right) / 2;
    if (x >= p.left && x < p.right) x = p.right + 1;
    EXPECT_EQ(rgb(x, b.top), CellColour(1, 0) & 0xFFFFFFu) << int(c.side);
    EXPECT_EQ(rgb(p.left + 1, p.top + 1), CellColour(c.column, c.row) & 0xFFFFFFu) << int(c.side);
    // Outside the window nothing is drawn.
    const cJQRect w = tip->GetWindowRect();
    EXPECT_EQ(rgb(w.right + 1, w.bottom + 1), 0u);
  }
  // The text is drawn in the title band (ink other than the band's colour).
  const cJQRect b = tip->GetBoxRect();
  EXPECT_NE(InkBox(CellColour(1, 1) & 0xFFFFFFu, {b.left + 16, b.top + 16, b.right - 16, b.top + 24}).left, INT_MAX);
}

TEST_F(ToolTip, TheBarIsDrawnEmptyAndFilledToItsFraction) {
  ASSERT_NE(font, nullptr);
  // The bar picture: the filled bar in its upper half, the empty one below.
  cJQRefPtr<cIJQDrawSurface> bar = Memory(20, 8);
  for (sint32 y = 0; y < 8; ++y)
    for (sint32 x = 0; x < 20; ++x) bar->SetPixel(x, y, y < 4 ? 0xFF00C000u : 0xFFC00000u);
  tip->SetTitle(cJQString("Saving"));
  tip->SetProgressBar(bar.get(), 3, 0.5f);
  tip->Hide();
  tip->SetAnchor({400, 300});
  tip->Show();
  Frame();
  const cJQRect w = tip->GetWindowRect();
  const cJQRect b = tip->GetBoxRect();
  const cJQRect r = tip->GetBarRect();
  // The bar rectangle is relative to the content's top left (the box's, as
  // a balloon without a frame picture has no margins).
  const sint32 left = b.left + r.left, top = b.top + r.top;
  ASSERT_EQ(r.Width(), 60);
  EXPECT_GE(left, w.left);
  EXPECT_EQ(At(left + 5, top + 1) & 0xFFFFFFu, 0x00C000u) << "the filled half";
  EXPECT_EQ(At(left + 55, top + 1) & 0xFFFFFFu, 0xC00000u) << "the empty rest";
}
