// The outline shape window against a reference of its own: the stored point
// order, the per-row crossings, the fill and the edge colours of polygons and
// rectangles, checked pixel by pixel on frames drawn by the headless device,
// over seeded shapes that reach in and out of the window; and real clicks on
// the output window that reach the outline's parent in the parent's frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/controls/JQWinOutline.h"
#include "ui/tests/support/UIControlsStack.h"
#include "ui/tests/support/UILogWin.h"
#include "ui/tests/support/UITestMsgHook.h"

using namespace nUITest;

namespace {

using tPoints = std::vector<cJQWinPoint>;

// ---------------------------------------------------------------- reference

// The points as the outline keeps them: starting at the top-most one (least
// y, then least x; the first such when several are equal), in their order.
tPoints RefOrder(const tPoints& in) {
  size_t top = 0;
  for (size_t i = 1; i < in.size(); ++i) {
    const bool higher = in[i].y < in[top].y;
    const bool leftOnSameRow = in[i].y == in[top].y && in[i].x < in[top].x;
    if (higher || leftOnSameRow) top = i;
  }
  tPoints out;
  for (size_t k = 0; k < in.size(); ++k) out.push_back(in[(top + k) % in.size()]);
  return out;
}

// A quotient cut toward zero, from magnitudes.
sint64 TowardZero(sint64 num, sint64 den) {
  const sint64 magnitude = std::llabs(num) / std::llabs(den);
  return (num < 0) != (den < 0) ? -magnitude : magnitude;
}

// For each row of a window `height` high, the sorted x where the closed
// polygon's edges cross it. An edge's lower or upper end counts with the edge
// that starts there; a flat edge counts once (its left end) only where the
// outline turns back on that row.
std::vector<std::vector<sint32>> RefCrossings(const tPoints& pts, sint32 height) {
  std::vector<std::vector<sint32>> rows(size_t(std::max(height, 0)));
  const size_t n = pts.size();
  for (sint32 y = 0; y < height; ++y) {
    for (size_t i = 0; i < n; ++i) {
      const cJQWinPoint& before = pts[(i + n - 1) % n];
      const cJQWinPoint& p = pts[i];
      const cJQWinPoint& q = pts[(i + 1) % n];
      const cJQWinPoint& after = pts[(i + 2) % n];
      if (p.y == y && q.y == y) {
        const bool turnsBack = (before.y < y) == (after.y < y) && before.y != y && after.y != y;
        if (turnsBack) rows[size_t(y)].push_back(std::min(p.x, q.x));
        continue;
      }
      if (q.y == y) continue;
      if (p.y == y) {
        rows[size_t(y)].push_back(p.x);
        continue;
      }
      const sint32 lo = std::min(p.y, q.y), hi = std::max(p.y, q.y);
      if (y <= lo || y >= hi) continue;
      rows[size_t(y)].push_back(
          sint32(sint64(p.x) + TowardZero((sint64(y) - p.y) * (sint64(q.x) - p.x), sint64(q.y) - p.y)));
    }
    std::sort(rows[size_t(y)].begin(), rows[size_t(y)].end());
  }
  return rows;
}

// The window's own pixels (w x h, row-major), 0 where nothing is drawn.
using tImage = std::vector<uint32>;

// The filled rows: each pair of crossings (first with second, third with
// fourth, ...) that differ covers the pixels between them, both ends
// included, as far as they lie in the window.
void RefFill(tImage& image, sint32 w, const std::vector<std::vector<sint32>>& rows, uint32 colour) {
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t k = 0; k + 1 < rows[y].size(); k += 2) {
      const sint32 a = rows[y][k], b = rows[y][k + 1];
      if (a == b) continue;
      for (sint32 x = std::max(a, 0); x <= std::min(b, w - 1); ++x) image[y * size_t(w) + size_t(x)] = colour;
    }
}

// Axis-aligned edges in order, each covering the pixels from its start up to
// (not including) its end, the toolkit's line convention; a later edge paints
// over an earlier one. Downward and leftward edges take the second colour.
void RefEdges(tImage& image, sint32 w, sint32 h, const tPoints& pts, uint32 first, uint32 second) {
  const size_t n = pts.size();
  for (size_t i = 0; i < n; ++i) {
    const cJQWinPoint p = pts[i], q = pts[(i + 1) % n];
    ASSERT_TRUE(p.x == q.x || p.y == q.y) << "the reference draws axis-aligned edges only";
    const bool useSecond = q.y > p.y || (q.y == p.y && q.x < p.x);
    const sint32 dx = q.x > p.x ? 1 : q.x < p.x ? -1 : 0, dy = q.y > p.y ? 1 : q.y < p.y ? -1 : 0;
    for (cJQWinPoint c = p; !(c == q); c.x += dx, c.y += dy)
      if (c.x >= 0 && c.x < w && c.y >= 0 && c.y < h) image[size_t(c.y) * size_t(w) + size_t(c.x)] = useSecond ? second : first;
  }
}

std::string Describe(const tPoints& pts) {
  std::string s;
  for (const cJQWinPoint& p : pts) s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
  return s;
}

// ---------------------------------------------------------------- fixture

constexpr uint32 kColour1 = 0xFF0000, kColour2 = 0x0000FF, kFill = 0x00FF00;

class OutlineShape : public testing::Test, protected cUIControlsStack {
 protected:
  static constexpr sint32 kLeft = 12, kTop = 9, kW = 40, kH = 30;

  void SetUp() override {
    StartControls(96, 64);
    ASSERT_FALSE(HasFatalFailure());
    outline = new cJQWinOutline();
    outline->SetArea(kLeft, kTop, kLeft + kW, kTop + kH);
    outline->SetColor(1, 255, 0, 0);
    outline->SetColor(2, 0, 0, 255);
    outline->SetColor(0, 0, 255, 0);
    ASSERT_TRUE(main->AddChild(outline));
  }
  void TearDown() override {
    if (main) main->DestroyChildren();
    outline = nullptr;
    StopControls();
  }

  // Draws a frame and compares every pixel with `expected` (the window's own
  // pixels); everything outside the window must stay black. Returns the
  // number of differing pixels and reports the first few.
  int CompareFrame(const tImage& expected, const std::string& what) {
    outline->SetDirty();
    Frame();
    int wrong = 0;
    for (sint32 y = 0; y < 64; ++y)
      for (sint32 x = 0; x < 96; ++x) {
        const bool inside = x >= kLeft && x < kLeft + kW && y >= kTop && y < kTop + kH;
        const uint32 want = inside ? expected[size_t(y - kTop) * kW + size_t(x - kLeft)] : 0;
        const uint32 got = At(x, y) & 0xFFFFFF;
        if (got == want) continue;
        if (++wrong <= 4)
          ADD_FAILURE() << what << ": pixel (" << x - kLeft << "," << y - kTop << ") of the window is " << std::hex
                        << got << ", expected " << want;
      }
    return wrong;
  }

  cJQRefPtr<cJQWinOutline> outline;
};

// ---------------------------------------------------------------- points and crossings

TEST_F(OutlineShape, StoredOrderBoundsAndCrossingsFollowTheReferenceOverSeededPolygons) {
  std::mt19937 rng(0x0B1E5EED);
  for (int round = 0; round < 300; ++round) {
    const sint32 n = 1 + sint32(rng() % 9);
    tPoints pts;
    // Small coordinate ranges give many shared rows, flat edges and equal points.
    const sint32 span = round % 3 == 0 ? 6 : 50;
    for (sint32 i = 0; i < n; ++i) pts.push_back({sint32(rng() % span) - 5, sint32(rng() % span) - 5});
    ASSERT_TRUE(outline->SetPoints(n, pts.data(), false, false));
    const tPoints stored = RefOrder(pts);
    ASSERT_EQ(outline->Points(), stored) << Describe(pts);
    ASSERT_EQ(outline->GetPointCount(), n);
    tPoints back(static_cast<size_t>(n));
    outline->GetPoints(back.data());
    EXPECT_EQ(back, stored);
    cJQRect bounds;
    outline->GetBounds(&bounds);
    cJQRect want{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (const cJQWinPoint& p : pts)
      want = {std::min(want.left, p.x), std::min(want.top, p.y), std::max(want.right, p.x), std::max(want.bottom, p.y)};
    EXPECT_EQ(bounds, want) << Describe(pts);
    const auto rows = RefCrossings(stored, kH);
    for (sint32 y = 0; y < kH; ++y) ASSERT_EQ(outline->Crossings(y), rows[size_t(y)]) << Describe(pts) << " row " << y;
    EXPECT_TRUE(outline->Crossings(kH).empty());
    EXPECT_TRUE(outline->Crossings(-1).empty());
  }
}

// The window's height bounds the rows: a taller window gets crossings for the
// new rows, one with no height gets none, and the points are kept throughout.
TEST_F(OutlineShape, CrossingsFollowTheWindowHeight) {
  const tPoints diamond = {{20, 0}, {39, 20}, {20, 40}, {0, 20}};
  ASSERT_TRUE(outline->SetPoints(4, diamond.data(), false, false));
  EXPECT_TRUE(outline->Crossings(35).empty());  // the window is 30 rows high
  outline->SetSize(kW, 45);
  EXPECT_EQ(outline->Crossings(35), RefCrossings(diamond, 45)[35]);
  EXPECT_EQ(outline->Crossings(40), (std::vector<sint32>{20}));
  outline->SetSize(kW, 0);
  EXPECT_TRUE(outline->Crossings(10).empty());
  outline->SetSize(kW, kH);
  EXPECT_EQ(outline->Crossings(10), RefCrossings(diamond, kH)[10]);
  EXPECT_EQ(outline->Points(), diamond);
}

// A window as tall as a script can make it, with a polygon spanning rows far
// outside the screen: the rows are worked out as they are asked for and
// drawn only where the screen shows them, so nothing takes memory or time
// by the window's height; the part on the screen is filled as before.
TEST_F(OutlineShape, AWindowOfTheLargestHeightAsksNothingByItsHeight) {
  outline->SetArea(kLeft, kTop, kLeft + kW, INT_MAX);
  const tPoints diamond = {{20, 0}, {39, 20}, {20, 40}, {0, 20}};
  ASSERT_TRUE(outline->SetPoints(4, diamond.data(), false, false));
  EXPECT_EQ(outline->Crossings(10), RefCrossings(diamond, 45)[10]);
  EXPECT_TRUE(outline->Crossings(INT_MAX - kTop - 1).empty());
  const tPoints tall = {{0, 0}, {kW - 1, 0}, {kW - 1, INT_MAX - kTop - 1}, {0, INT_MAX - kTop - 1}};
  ASSERT_TRUE(outline->SetPoints(4, tall.data(), false, false));
  EXPECT_EQ(outline->Crossings(2000000000), (std::vector<sint32>{0, kW - 1}));
  outline->SetStyle(kOutlinePolygon | kOutlineFilled);
  outline->SetDirty();
  Frame();
  for (sint32 y = kTop; y < 64; ++y)
    for (sint32 x = kLeft; x < kLeft + kW - 1; ++x) ASSERT_EQ(At(x, y) & 0xFFFFFF, kFill) << x << "," << y;
}

TEST_F(OutlineShape, SizeToPointsTakesTheLargestPointAndKeepsALargerSizeUnlessExact) {
  struct sCase {
    tPoints points;
    bool resize, exact;
    sint32 width, height;
  } cases[] = {
      {{{3, 4}, {25, 7}, {10, 18}}, true, true, 25, 18},
      {{{3, 4}, {25, 7}, {10, 18}}, true, false, kW, kH},     // the window is larger
      {{{3, 4}, {55, 7}, {10, 18}}, true, false, 55, kH},     // wider points, taller window
      {{{-9, -4}, {-2, -7}, {-5, -1}}, true, true, 0, 0},     // negative sizes become 0
      {{{3, 4}, {55, 70}, {10, 18}}, false, true, kW, kH},    // no resize asked
  };
  for (const sCase& c : cases) {
    outline->SetArea(kLeft, kTop, kLeft + kW, kTop + kH);
    ASSERT_TRUE(outline->SetPoints(sint32(c.points.size()), c.points.data(), c.resize, c.exact));
    EXPECT_EQ(outline->GetWidth(), c.width) << Describe(c.points);
    EXPECT_EQ(outline->GetHeight(), c.height) << Describe(c.points);
    EXPECT_EQ(outline->GetLeft(), kLeft);
    // The crossings are those of the new height.
    for (sint32 y = 0; y < c.height; ++y)
      ASSERT_EQ(outline->Crossings(y), RefCrossings(RefOrder(c.points), c.height)[size_t(y)]) << Describe(c.points);
  }
}

// ---------------------------------------------------------------- pixels

// Filled polygons without edges: every pixel of the frame is the reference's.
TEST_F(OutlineShape, FilledPolygonsPaintExactlyTheReferenceRowsOverSeededShapes) {
  std::mt19937 rng(0xF111ED);
  outline->SetStyle(kOutlinePolygon | kOutlineFilled);
  for (int round = 0; round < 40; ++round) {
    const sint32 n = 3 + sint32(rng() % 6);
    tPoints pts;
    for (sint32 i = 0; i < n; ++i) pts.push_back({sint32(rng() % (kW + 20)) - 10, sint32(rng() % (kH + 20)) - 10});
    ASSERT_TRUE(outline->SetPoints(n, pts.data(), false, false));
    outline->SetStyle(kOutlinePolygon | kOutlineFilled);
    tImage expected(size_t(kW * kH), 0);
    RefFill(expected, kW, RefCrossings(RefOrder(pts), kH), kFill);
    ASSERT_EQ(CompareFrame(expected, Describe(pts)), 0) << Describe(pts);
  }
  // Two points fill nothing, even when their rows cross.
  const tPoints two = {{0, 0}, {30, 20}};
  ASSERT_TRUE(outline->SetPoints(2, two.data(), false, false));
  outline->SetStyle(kOutlinePolygon | kOutlineFilled);
  EXPECT_EQ(CompareFrame(tImage(size_t(kW * kH), 0), "two points"), 0);
}

// Axis-aligned polygons with their edges: the fill under the edges, the edges
// in the first colour going up or right and in the second going down or left,
// for every bevel style, point order and start point, in and across the
// window's borders.
TEST_F(OutlineShape, PolygonEdgesTakeTheirColourByDirectionAndKeepEveryPixelInsideTheWindow) {
  const std::vector<tPoints> shapes = {
      {{5, 4}, {30, 4}, {30, 22}, {5, 22}},                          // a rectangle inside
      {{2, 3}, {20, 3}, {20, 12}, {34, 12}, {34, 26}, {2, 26}},      // an L inside
      {{-6, 5}, {25, 5}, {25, 18}, {-6, 18}},                        // across the left border
      {{10, 8}, {kW + 9, 8}, {kW + 9, 20}, {10, 20}},                // across the right border
      {{8, 15}, {30, 15}, {30, kH + 6}, {8, kH + 6}},                // across the bottom
      {{6, -7}, {28, -7}, {28, 12}, {6, 12}},                        // across the top
      {{-5, -5}, {kW + 4, -5}, {kW + 4, kH + 4}, {-5, kH + 4}},      // around the whole window
      {{0, 0}, {kW - 1, 0}, {kW - 1, kH - 1}, {0, kH - 1}},          // on the window's edge
      {{kW - 1, 2}, {kW + 30, 2}, {kW + 30, 10}, {kW - 1, 10}},      // one column inside
  };
  struct sStyle {
    uint32 bits;
    uint32 first, second;
  } styles[] = {
      {kOutlineFlat, kColour1, kColour1},
      {kOutlineSunken, kColour1, kColour2},
      {kOutlineRaised, kColour2, kColour1},
      {kOutlineSunken | kOutlineRaised, kColour1, kColour2},
  };
  std::mt19937 rng(0xED6E5);
  for (const tPoints& shape : shapes)
    for (const sStyle& style : styles) {
      tPoints pts = shape;
      if (rng() % 2) std::reverse(pts.begin(), pts.end());
      std::rotate(pts.begin(), pts.begin() + (rng() % pts.size()), pts.end());
      const bool filled = rng() % 2;
      ASSERT_TRUE(outline->SetPoints(sint32(pts.size()), pts.data(), false, false));
      outline->SetStyle(kOutlinePolygon | style.bits | (filled ? uint32(kOutlineFilled) : 0u));
      tImage expected(size_t(kW * kH), 0);
      const tPoints stored = RefOrder(pts);
      if (filled) RefFill(expected, kW, RefCrossings(stored, kH), kFill);
      RefEdges(expected, kW, kH, stored, style.first, style.second);
      ASSERT_EQ(CompareFrame(expected, Describe(pts) + " style " + std::to_string(style.bits)), 0)
          << Describe(pts) << " style " << style.bits << (filled ? " filled" : "");
    }
}

// Rectangle outlines: top and left in the first colour, right and bottom in
// the second, one pixel in from the window's right and bottom, whatever the
// edge bits; the fill under them.
TEST_F(OutlineShape, RectangleEdgesAndFillForEveryStyleAndSize) {
  const sint32 sizes[][2] = {{kW, kH}, {1, 1}, {2, 5}, {7, 1}, {3, 3}};
  const uint32 bits[] = {0, kOutlineFlat, kOutlineSunken, kOutlineRaised, kOutlineSunken | kOutlineRaised};
  for (const auto& size : sizes)
    for (uint32 b : bits)
      for (bool filled : {false, true}) {
        outline->SetArea(kLeft, kTop, kLeft + kW, kTop + kH);
        outline->SetStyle(b | (filled ? uint32(kOutlineFilled) : 0u));
        outline->SetSize(size[0], size[1]);
        const sint32 w = size[0], h = size[1];
        const uint32 first = (b & kOutlineSunken) ? kColour1 : (b & kOutlineRaised) ? kColour2 : kColour1;
        const uint32 second = (b & kOutlineSunken) ? kColour2 : kColour1;
        tImage expected(size_t(kW * kH), 0);
        for (sint32 y = 0; y < h; ++y)
          for (sint32 x = 0; x < w; ++x) {
            uint32 c = filled ? kFill : 0;
            if (y == 0 || x == 0) c = first;
            if (x == w - 1 || y == h - 1) c = second;
            expected[size_t(y) * kW + size_t(x)] = c;
          }
        ASSERT_EQ(CompareFrame(expected, "rect " + std::to_string(w) + "x" + std::to_string(h)), 0)
            << w << "x" << h << " style " << b << (filled ? " filled" : "");
      }
  // No client area: nothing at all.
  outline->SetSize(0, 10);
  outline->SetStyle(kOutlineFilled | kOutlineFlat);
  EXPECT_EQ(CompareFrame(tImage(size_t(kW * kH), 0), "empty"), 0);
  // A rectangle outline reports the client corners as its four points.
  outline->SetSize(kW, kH);
  ASSERT_EQ(outline->GetPointCount(), 4);
  cJQWinPoint corners[4];
  outline->GetPoints(corners);
  EXPECT_EQ(tPoints(corners, corners + 4), (tPoints{{0, 0}, {0, kH}, {kW, kH}, {kW, 0}}));
}

// ---------------------------------------------------------------- input

// A hook that counts what it sees and takes nothing.
class CountingHook final : public cUITestMsgHook {
 public:
  bool HookMessage(cIJQWin*, cJQWinMessage*) override { return ++seen, false; }
  uint32 seen = 0;
};

// Clicks on the output window over an outline (rectangle or
// polygon, anywhere in its area) reach the parent in the parent's frame; the
// outline's own hooks never see them; a point beside the outline stays the
// parent's own.
TEST_F(OutlineShape, RealInputOverTheOutlineReachesItsParentInTheParentsFrame) {
  main->RemoveChild(outline);
  cJQRefPtr<cLogWin> panel(new cLogWin(1, {6, 4, 90, 60}));
  ASSERT_TRUE(main->AddChild(panel));
  panel->takes = {kWinMsgMouseDownL, kWinMsgMouseUpL};
  outline->SetArea(10, 8, 50, 38);
  ASSERT_TRUE(panel->AddChild(outline));
  CountingHook hook;
  ASSERT_TRUE(outline->AddMessageHook(&hook));

  const tPoints triangle = {{0, 0}, {39, 0}, {20, 29}};
  for (bool polygon : {false, true}) {
    if (polygon) {
      ASSERT_TRUE(outline->SetPoints(3, triangle.data(), false, false));
    }
    // Inside the triangle, outside it but in the window, and on the window's corners.
    const sint32 points[][2] = {{20, 5}, {2, 27}, {0, 0}, {39, 29}};
    for (const auto& at : points) {
      panel->got.clear();
      Click(6 + 10 + at[0], 4 + 8 + at[1]);
      Pump();
      ASSERT_EQ(panel->Of(kWinMsgMouseDownL).size(), 1u) << at[0] << "," << at[1];
      EXPECT_EQ(JQWinMsgX(panel->Of(kWinMsgMouseDownL)[0]), 10 + at[0]);
      EXPECT_EQ(JQWinMsgY(panel->Of(kWinMsgMouseDownL)[0]), 8 + at[1]);
      ASSERT_EQ(panel->Of(kWinMsgMouseUpL).size(), 1u);
      EXPECT_EQ(JQWinMsgX(panel->Of(kWinMsgMouseUpL)[0]), 10 + at[0]);
    }
  }
  EXPECT_EQ(hook.seen, 0u);

  // Beside the outline the panel gets the click straight, in its own frame.
  panel->got.clear();
  Click(6 + 60, 4 + 20);
  Pump();
  ASSERT_EQ(panel->Of(kWinMsgMouseDownL).size(), 1u);
  EXPECT_EQ(JQWinMsgX(panel->Of(kWinMsgMouseDownL)[0]), 60);
  EXPECT_EQ(JQWinMsgY(panel->Of(kWinMsgMouseDownL)[0]), 20);
  EXPECT_EQ(hook.seen, 0u);
  outline->RemoveMessageHook(&hook);
}

}  // namespace
