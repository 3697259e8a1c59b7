// The balloon tooltip window against a model of its layout written from its
// rules: the side of the anchor, the box, window and pointer rectangles for
// anchors at every edge and corner of areas from one pixel (and inverted, as
// a window smaller than the inset gives) to 30000 pixels; the content sizes
// of empty, one-word, long-word, many-line and multi-byte texts; and, read
// back from drawn frames, the frame's cells, the bar and the pointer after
// the balloon was changed, moved or re-laid out by its timer while shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/screens/KVToolTipWindow.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;

namespace nTipModel {

constexpr sint32 kCell = 16;  // the cell of an 80 x 80 frame picture, and of none

// The frame picture's cell (column, row), one colour each.
uint32 CellRGB(sint32 column, sint32 row) { return uint32(column * 50 + 10) << 16 | uint32(row * 50 + 10) << 8 | 0x80u; }

// Where the balloon goes: the rules of its side choice and placement, with
// square cells of `cell` pixels.
struct sPlacement {
  uint8 side = kKVTipNoSide;
  cJQRect box, window, pointer;
};

sPlacement Place(const cJQRect& area, const cKVPoint& anchor, const cJQRect& offsets, sint32 boxW, sint32 boxH,
                 sint32 cell) {
  const sint32 dy = anchor.y - area.top, db = area.bottom - anchor.y;
  const sint32 dx = anchor.x - area.left, dr = area.right - anchor.x;
  sPlacement p;
  if (dx < cell && cell < dy && cell < db)
    p.side = kKVTipRight;
  else if (dr < cell && cell < dy && cell < db)
    p.side = kKVTipLeft;
  else if (boxH - offsets.top < dy)
    p.side = kKVTipAbove;
  else if (offsets.bottom + boxH < db)
    p.side = kKVTipBelow;
  else if (boxW - offsets.left < dx)
    p.side = kKVTipLeft;
  else if (offsets.right + boxW < dr)
    p.side = kKVTipRight;
  else
    p.side = kKVTipAbove;
  // Centred on `centre`, inside [low, high) when it fits there, else from low.
  auto centred = [](sint32 centre, sint32 size, sint32 low, sint32 high) {
    if (size >= high - low) return low;
    return std::clamp(centre - size / 2, low, high - size);
  };
  const sint32 reach = cell + cell / 2;  // the window reaches 1.5 cells past the box
  const bool beside = p.side == kKVTipLeft || p.side == kKVTipRight;
  const sint32 w = beside ? boxW : std::max(boxW, 3 * cell);
  const sint32 h = beside ? std::max(boxH, 2 * cell) : std::max(boxH, cell + cell / 2);
  cJQRect& b = p.box;
  if (beside) {
    b.top = centred(anchor.y, h, area.top, area.bottom);
    b.left = p.side == kKVTipLeft ? anchor.x + offsets.left - w : anchor.x + offsets.right;
  } else {
    b.left = centred(anchor.x, w, area.left, area.right);
    b.top = p.side == kKVTipAbove ? anchor.y + offsets.top - h : anchor.y + offsets.bottom;
  }
  b.right = b.left + w;
  b.bottom = b.top + h;
  p.window = b;
  // The pointer: one cell across, centred on the anchor and a cell clear of
  // the box's corners; two cells long, ending at the window's edge.
  auto across = [cell](sint32 at, sint32 low, sint32 high) {
    return std::clamp(at - cell / 2, low + cell, std::max(low + cell, high - 2 * cell));
  };
  cJQRect& q = p.pointer;
  switch (p.side) {
    case kKVTipLeft:
      p.window.right += reach;
      q.top = across(anchor.y, b.top, b.bottom);
      q = {p.window.right - 2 * cell, q.top, p.window.right, q.top + cell};
      break;
    case kKVTipRight:
      p.window.left -= reach;
      q.top = across(anchor.y, b.top, b.bottom);
      q = {p.window.left, q.top, p.window.left + 2 * cell, q.top + cell};
      break;
    case kKVTipAbove:
      p.window.bottom += reach;
      q.left = across(anchor.x, b.left, b.right);
      q = {q.left, p.window.bottom - 2 * cell, q.left + cell, p.window.bottom};
      break;
    default:
      p.window.top -= reach;
      q.left = across(anchor.x, b.left, b.right);
      q = {q.left, p.window.top, q.left + cell, p.window.top + 2 * cell};
      break;
  }
  return p;
}

class TipModel : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(792, 566);
    if (HasFatalFailure()) return;
    font = UseFont(12);
    ASSERT_NE(font, nullptr);
    tip = static_cast<cKVToolTipWindow*>(static_cast<cIJQWin*>(KVNewToolTipWindow()));
    ASSERT_TRUE(main->AddChild(tip.get()));
    tip->SetArea(cJQRect{16, 16, 776, 550});
    ASSERT_TRUE(tip->Create());
    frame = Memory(80, 80);
    for (sint32 y = 0; y < 80; ++y)
      for (sint32 x = 0; x < 80; ++x) frame->SetPixel(x, y, 0xFF000000u | CellRGB(x / kCell, y / kCell));
  }
  void TearDown() override {
    if (tip) {
      main->RemoveChild(tip.get());
      tip->Destroy();
      tip = nullptr;
    }
    StopControls();
  }
  // Hidden, moved and shown again (showing lays it out), then drawn.
  void Reshow(const cKVPoint& anchor) {
    tip->Hide();
    tip->SetAnchor(anchor);
    tip->Show();
    Frame();
  }
  uint32 RGB(sint32 x, sint32 y) const { return At(x, y) & 0xFFFFFFu; }
  // The frame's cells where the layout put them: the four corners, the
  // bottom edge and corners whole up to their first row, the first band row,
  // the pointer, and nothing outside the window. Pixels the pointer covers
  // (it overlaps the box's edge) are the pointer's.
  void ExpectFrameCells(const std::string& what) {
    const cJQRect b = tip->GetBoxRect(), p = tip->GetPointerRect(), w = tip->GetWindowRect();
    SCOPED_TRACE(what + ", side " + std::to_string(tip->GetSide()));
    auto expect = [&](sint32 x, sint32 y, sint32 column, sint32 row, const char* part) {
      if (x >= p.left && x < p.right && y >= p.top && y < p.bottom) return;
      EXPECT_EQ(RGB(x, y), CellRGB(column, row)) << part << " at box row " << y - b.top;
    };
    expect(b.left, b.top, 0, 0, "top left");
    expect(b.right - 1, b.top, 3, 0, "top right");
    for (sint32 y : {b.bottom - kCell, b.bottom - kCell / 2, b.bottom - 1}) {
      if (y < b.top) continue;
      expect(b.left, y, 0, 3, "bottom left");
      expect(b.right - 1, y, 3, 3, "bottom right");
      expect(b.left + kCell + 1, y, 1, 3, "bottom edge");
    }
    if (b.Height() >= 2 * kCell) {
      expect(b.left, b.top + kCell - 1, 0, 0, "top left, last row");
      if (b.Height() > 2 * kCell) expect(b.left, b.top + kCell, 0, tip->GetTitleBlockHeight() > kCell ? 1 : 2, "first band row");
    }
    // The pointer from its cells of the fifth row or column.
    const sint32 column = tip->GetSide() == kKVTipLeft ? 2 : tip->GetSide() == kKVTipRight ? 0 : 4;
    const sint32 row = tip->GetSide() == kKVTipAbove ? 2 : tip->GetSide() == kKVTipBelow ? 0 : 4;
    EXPECT_EQ(RGB(p.left + 1, p.top + 1), CellRGB(column, row)) << "pointer";
    EXPECT_EQ(RGB(w.right + 1, w.bottom + 1), 0u) << "outside the window";
  }

  cIJQFont* font = nullptr;
  cJQRefPtr<cKVToolTipWindow> tip;
  cJQRefPtr<cIJQDrawSurface> frame;
};

}  // namespace nTipModel

using namespace nTipModel;

// ---- Placement -------------------------------------------------------------------------------

TEST_F(TipModel, PlacementAgreesWithTheModelAtEveryEdgeAndCornerOfEveryArea) {
  const cJQRect areas[] = {
      {16, 16, 776, 550},       // the tool window less the inset
      {0, 0, 30000, 30000},     // a very large window
      {100, 100, 101, 101},     // one pixel
      {16, 16, 4, 4},           // a window of 20 x 20: the inset turns the area inside out
      {-500, -300, 260, 200},   // off the screen's origin
  };
  const char* texts[][2] = {
      {"", ""},
      {"Walls", ""},
      {"", "Patterns for the walls of a room, in rows of tiles."},
      {"Floors", "Line one\nLine two\nLine three\nLine four\nLine five\nLine six"},
      {"Fu\xC3\x9F" "b\xC3\xB6" "den \xE2\x80\x93 W\xC3\xA4nde \xE6\x97\xA5\xE6\x9C\xAC", "\xC3\x84\xC3\x96\xC3\x9C"},
  };
  const cJQRect offsetsCases[] = {{-28, -28, 28, 28}, {-8, -8, 8, 8}};
  for (bool framed : {false, true}) {
    const cKVPoint margin = framed ? cKVPoint{8, 6} : cKVPoint{0, 0};
    tip->SetFrameImage(framed ? frame.get() : nullptr, margin.x, margin.y);
    for (const auto& text : texts) {
      tip->SetTitle(cJQString(text[0]));
      tip->SetBody(cJQString(text[1]));
      for (const cJQRect& offsets : offsetsCases) {
        tip->SetOffsets(offsets);
        for (const cJQRect& a : areas) {
          tip->SetArea(a);
          // Corners, edge middles, the centre, a cell's width from each edge
          // and points outside the area.
          const sint32 xs[] = {a.left, a.left + kCell - 1, a.left + kCell, a.left + kCell + 1, (a.left + a.right) / 2,
                               a.right - kCell - 1, a.right - kCell, a.right, a.left - 40, a.right + 40};
          const sint32 ys[] = {a.top, a.top + kCell, a.top + kCell + 1, (a.top + a.bottom) / 2, a.bottom - kCell - 1,
                               a.bottom, a.top - 40, a.bottom + 40};
          for (sint32 x : xs)
            for (sint32 y : ys) {
              tip->SetAnchor({x, y});
              tip->Layout();
              ASSERT_EQ(tip->GetDirty(), 0u);
              // The box's size before its least sizes, from the content.
              const sint32 boxW = 2 * margin.x + tip->GetContentWidth();
              const sint32 boxH = tip->GetContentHeight() - 2 + 2 * margin.y;
              const sPlacement want = Place(a, {x, y}, offsets, boxW, boxH, kCell);
              SCOPED_TRACE(testing::Message() << "frame " << framed << " title '" << text[0] << "' area " << a.left
                                              << "," << a.top << "," << a.right << "," << a.bottom << " anchor "
                                              << x << "," << y << " offsets " << offsets.right);
              ASSERT_EQ(tip->GetSide(), want.side);
              ASSERT_EQ(tip->GetBoxRect(), want.box);
              ASSERT_EQ(tip->GetWindowRect(), want.window);
              ASSERT_EQ(tip->GetPointerRect(), want.pointer);
              ASSERT_EQ(tip->GetScreenAreaRef(), want.window) << "the window lies where the layout put it";
            }
        }
      }
    }
  }
}

// ---- Content sizes ---------------------------------------------------------------------------

TEST_F(TipModel, ContentSizesOfEmptyShortLongManyLineAndMultiByteTexts) {
  const sint32 line = font->GetLineAdvance();
  auto width = [&](const std::string& s) { return nJQWinText::Width(font, s.c_str()); };
  // A word of multi-byte letters between 250 and 260 pixels wide.
  std::string wide;
  while (width(wide + "\xC3\x84") <= 250) wide += "\xC3\x84";
  while (width(wide) <= 250) wide += "\xC3\xA4";
  ASSERT_LE(width(wide), 260);
  std::string many;
  for (int k = 1; k <= 30; ++k) many += (k > 1 ? "\n" : "") + std::string("Row ") + std::to_string(k);
  const struct {
    std::string title;
    sint32 width, lines;          // of the title as laid out
    std::vector<sint32> tried;    // the widths measured
  } cases[] = {
      {"", 0, 0, {}},
      {"Walls", width("Walls"), 1, {240}},
      {"Line one\nLine two", std::max(width("Line one"), width("Line two")), 2, {240}},
      {many, width("Row 30"), 30, {240}},
      {"W\xC3\xA4nde \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC", width("W\xC3\xA4nde \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC"), 1, {240}},
      {wide, width(wide), 1, {240, 250, 260}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.substr(0, 20));
    tip->SetTitle(cJQString(c.title.c_str()));
    tip->SetBody(cJQString(""));
    tip->Layout();
    EXPECT_EQ(tip->GetTitleRect().Width(), c.width);
    EXPECT_EQ(tip->GetTitleRect().Height(), c.lines * line);
    EXPECT_EQ(tip->GetTitleWidthsTried(), c.tried);
    // Title only: its width and four pixels; two more in the height.
    EXPECT_EQ(tip->GetContentWidth(), c.lines ? c.width + 4 : 0);
    EXPECT_EQ(tip->GetContentHeight(), c.lines * line + 2);
    // The same text as the body: no four pixels, a title block of nothing.
    tip->SetTitle(cJQString(""));
    tip->SetBody(cJQString(c.title.c_str()));
    tip->Layout();
    EXPECT_EQ(tip->GetBodyRect().Width(), c.width);
    EXPECT_EQ(tip->GetBodyRect().Height(), c.lines * line);
    EXPECT_EQ(tip->GetContentWidth(), c.width);
  }
  // A sentence longer than the wrap width wraps into lines no wider than it.
  tip->SetTitle(cJQString(""));
  tip->SetBody(cJQString("Patterns for the floors of every room in the house, with rows of tiles and boards."));
  tip->Layout();
  EXPECT_LE(tip->GetBodyRect().Width(), 240);
  EXPECT_GT(tip->GetBodyRect().Height(), line);
  EXPECT_EQ(tip->GetBodyRect().Height() % line, 0);
}

// ---- The bar ---------------------------------------------------------------------------------

TEST_F(TipModel, TheBarIsCentredOverTheWholeContent) {
  // The filled bar in the picture's upper half, the empty one below.
  cJQRefPtr<cIJQDrawSurface> bar = Memory(20, 8);
  for (sint32 y = 0; y < 8; ++y)
    for (sint32 x = 0; x < 20; ++x) bar->SetPixel(x, y, y < 4 ? 0xFF00C000u : 0xFFC00000u);
  const struct {
    const char* title;
    const char* body;
  } cases[] = {
      {"Saving", ""},
      {"Go", "A body text far wider than the title and the bar"},
      {"", "A body text far wider than the bar"},
      {"A title far wider than the bar and the body", "Short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    tip->SetTitle(cJQString(c.title));
    tip->SetBody(cJQString(c.body));
    tip->SetProgressBar(bar.get(), 3, 0.5f);
    Reshow({400, 300});
    const cJQRect r = tip->GetBarRect();
    ASSERT_EQ(r.Width(), 60);
    EXPECT_EQ(r.left, (tip->GetContentWidth() - 60) / 2) << "centred on the content";
    // Read back: the filled left half and the empty right half, both inside the box.
    const cJQRect b = tip->GetBoxRect();
    const sint32 left = b.left + r.left, top = b.top + r.top;
    EXPECT_EQ(RGB(left + 1, top + 1), 0x00C000u);
    EXPECT_EQ(RGB(left + 58, top + 1), 0xC00000u);
    EXPECT_NE(RGB(left - 1, top + 1), 0xC00000u) << "nothing of the bar before its start";
    // The body lies below the bar.
    if (*c.body) {
      EXPECT_GE(tip->GetBodyRect().top, r.bottom);
    }
  }
}

// ---- The frame -------------------------------------------------------------------------------

TEST_F(TipModel, TheFramesCellsStayWholeForTitleOnlyBodyOnlyAndBoth) {
  tip->SetFrameImage(frame.get(), 8, 6);
  const struct {
    const char* title;
    const char* body;
  } cases[] = {
      {"Floors", ""},
      {"", "Patterns for the floors of every room in the house, and more words to wrap"},
      {"", "One line"},
      {"Floors", "Patterns for the floors.\nA second line.\nA third."},
      {"", "Row 1\nRow 2\nRow 3\nRow 4\nRow 5\nRow 6\nRow 7\nRow 8"},
  };
  const cKVPoint anchors[] = {{26, 300}, {770, 300}, {400, 300}, {400, 40}};
  for (const auto& c : cases) {
    tip->SetTitle(cJQString(c.title));
    tip->SetBody(cJQString(c.body));
    for (const cKVPoint& anchor : anchors) {
      Reshow(anchor);
      ExpectFrameCells(c.body);
    }
  }
}

// ---- Changes while shown ---------------------------------------------------------------------

TEST_F(TipModel, ThePointerIsDrawnAgainWhenTheAreaMovesTheBox) {
  tip->SetFrameImage(frame.get(), 8, 6);
  tip->SetTitle(cJQString("Walls"));
  tip->SetBody(cJQString("Patterns for the walls of every room in the house."));
  Reshow({400, 300});
  ASSERT_EQ(tip->GetSide(), kKVTipAbove);
  ExpectFrameCells("before");
  const cJQRect pointer = tip->GetPointerRect();
  // The tool window shrinks: the box is pushed left to stay inside; the
  // anchor, and so the pointer, stay where they are.
  tip->SetArea(cJQRect{16, 16, tip->GetBoxRect().right - 30, 550});
  tip->Hide();
  tip->Show();
  Frame();
  ASSERT_EQ(tip->GetPointerRect(), pointer) << "the pointer did not move";
  ExpectFrameCells("after the area changed");
}

TEST_F(TipModel, ATipChangedWhileShownIsLaidOutByItsTimerAndDrawnAnew) {
  tip->SetFrameImage(frame.get(), 8, 6);
  tip->SetTitle(cJQString("Walls"));
  Reshow({400, 300});
  const cJQRect before = tip->GetBoxRect();
  // Shown: a new text and a new anchor wait for the timer.
  tip->SetBody(cJQString("Patterns for the walls of every room.\nA second line."));
  tip->SetAnchor({600, 200});
  tip->Show();
  EXPECT_NE(tip->GetDirty(), 0u) << "a shown balloon lays out on its timer, not on Show";
  mgr->SendTimerMessages();
  EXPECT_EQ(tip->GetDirty(), 0u);
  EXPECT_GT(tip->GetBoxRect().Height(), before.Height());
  Frame();
  ExpectFrameCells("after the timer");
  // Nothing dirty: the timer is not taken.
  cJQWinMessage timer(kWinMsgTimer, 0, 0, 0);
  EXPECT_FALSE(tip->ProcessMessage(&timer));
}

TEST_F(TipModel, WithoutAnyFontTheTextsAreLeftOutAndTheFrameIsDrawnAlone) {
  tip->SetFrameImage(frame.get(), 8, 6);
  ctrl->SetFont(kDefaultFontID, nullptr);
  tip->SetTitleFont(0x0BADF0E7);
  tip->SetTextFont(kDefaultFontID);
  tip->SetTitle(cJQString("Walls"));
  tip->SetBody(cJQString("Patterns for the walls."));
  Reshow({400, 300});
  EXPECT_EQ(tip->GetTitleRect().Height(), 0);
  EXPECT_EQ(tip->GetBodyRect().Height(), 0);
  EXPECT_EQ(tip->GetContentWidth(), 0);
  EXPECT_EQ(tip->GetBoxRect().Width(), 3 * kCell) << "the least width of a box above its anchor";
  ExpectFrameCells("no fonts");
}
