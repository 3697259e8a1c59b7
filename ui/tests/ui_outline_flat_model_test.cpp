// The flat rectangle and the outline shape against pixel models of their
// own, on frames drawn by the headless device: seeded flat rectangles (every
// style byte, edge colours set before and after the style, sizes 0 and 1,
// places across the screen's edges); rectangle outlines of sizes 0 and 1;
// and outlines whose polygons reach out of the window, checked against the
// same shape drawn in a window large enough to hold it, so that cutting the
// shape to the window changes no pixel inside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/controls/JQWinFlatRect.h"
#include "ui/controls/JQWinOutline.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;

namespace {

constexpr sint32 kScreenW = 96, kScreenH = 64;
constexpr uint32 kDark = 0x404040, kLight = 0xC0C0C0;  // the control manager's edge colours

class FlatOutlineModel : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(kScreenW, kScreenH);
    ASSERT_FALSE(HasFatalFailure());
  }
  void TearDown() override {
    if (main) main->DestroyChildren();
    StopControls();
  }

  // Draws a frame and compares the whole screen with `want` (screen-sized,
  // row-major). Returns the number of differing pixels and reports a few.
  int Compare(const std::vector<uint32>& want, const std::string& what) {
    Frame();
    int wrong = 0;
    for (sint32 y = 0; y < kScreenH; ++y)
      for (sint32 x = 0; x < kScreenW; ++x) {
        const uint32 got = At(x, y) & 0xFFFFFF, expected = want[size_t(y) * kScreenW + size_t(x)];
        if (got == expected) continue;
        if (++wrong <= 4)
          ADD_FAILURE() << what << ": screen pixel (" << x << "," << y << ") is " << std::hex << got << ", expected "
                        << expected;
      }
    return wrong;
  }
  static void Paint(std::vector<uint32>& screen, sint32 x, sint32 y, uint32 colour) {
    if (x >= 0 && y >= 0 && x < kScreenW && y < kScreenH) screen[size_t(y) * kScreenW + size_t(x)] = colour;
  }
};

std::string Hex(uint32 v) {
  char b[16];
  snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// ---------------------------------------------------------------- flat rectangle

// The flat rectangle as its rules say: a style with either bevel bit takes
// the bevel's edge colours (raised winning) and all four edge bits; the fill
// unless 0x40; then each edge of a set bit, left, top, right, bottom, one
// pixel wide along the window's own side, later ones over earlier ones. An
// edge never given a colour has the initial 0, fully transparent: it leaves
// what is under it.
constexpr uint32 kUnset = 0xFFFFFFFFu;
struct sFlatModel {
  sint32 w = 0, h = 0;
  uint8 style = 0;
  uint32 fill = 0;
  uint32 edges[4] = {kUnset, kUnset, kUnset, kUnset};

  void SetStyle(uint8 s) {
    style = s;
    if (!(s & 0x30)) return;
    const bool raised = s & 0x10;
    edges[0] = edges[1] = raised ? kLight : kDark;
    edges[2] = edges[3] = raised ? kDark : kLight;
    style |= 0x0F;
  }
  // The colour of window pixel (x, y), or `beneath`.
  uint32 At(sint32 x, sint32 y, uint32 beneath) const {
    uint32 c = (style & 0x40) ? beneath : fill;
    auto edge = [&](uint32 e) {
      if (edges[e] != kUnset) c = edges[e];
    };
    if ((style & 0x01) && x == 0) edge(0);
    if ((style & 0x02) && y == 0) edge(1);
    if ((style & 0x04) && x == w - 1) edge(2);
    if ((style & 0x08) && y == h - 1) edge(3);
    return c;
  }
};

TEST_F(FlatOutlineModel, FlatRectanglesFollowTheModelOverSeededStylesSizesAndPlaces) {
  std::mt19937 rng(0xF1A7);
  auto pick = [&](sint32 lo, sint32 hi) { return lo + sint32(rng() % uint32(hi - lo + 1)); };
  auto colour = [&] { return 0x101010u | (rng() & 0xEFEFEFu); };
  for (int round = 0; round < 300; ++round) {
    sFlatModel m;
    const sint32 sizes[] = {0, 1, 2, 3, pick(4, 40), pick(4, 40), pick(60, 120)};
    m.w = sizes[rng() % std::size(sizes)];
    m.h = sizes[rng() % std::size(sizes)];
    const sint32 left = pick(-30, 90), top = pick(-30, 60);
    cJQRefPtr<cJQWinFlatRect> rect(new cJQWinFlatRect());
    rect->SetArea(left, top, left + m.w, top + m.h);
    m.fill = colour();
    rect->SetFillColor(uint8(m.fill >> 16), uint8(m.fill >> 8), uint8(m.fill));
    auto setEdges = [&] {
      switch (rng() % 3) {
        case 0:
          for (uint32 e = 0; e < 4; ++e) {
            m.edges[e] = colour();
            rect->SetEdgeColor(e, uint8(m.edges[e] >> 16), uint8(m.edges[e] >> 8), uint8(m.edges[e]));
          }
          break;
        case 1: {
          const uint32 c = colour();
          std::fill(m.edges, m.edges + 4, c);
          rect->SetAllEdgeColors(uint8(c >> 16), uint8(c >> 8), uint8(c));
          break;
        }
        default: break;
      }
    };
    const bool edgesFirst = rng() % 2;
    if (edgesFirst) setEdges();
    const uint8 style = uint8(rng() % 0x80);
    rect->SetStyle(style);
    m.SetStyle(style);
    if (!edgesFirst) setEdges();
    ASSERT_EQ(rect->GetStyle(), m.style);
    ASSERT_TRUE(main->AddChild(rect));

    std::vector<uint32> want(size_t(kScreenW * kScreenH), 0);
    for (sint32 y = 0; y < m.h; ++y)
      for (sint32 x = 0; x < m.w; ++x) Paint(want, left + x, top + y, m.At(x, y, 0));
    const std::string what = std::to_string(m.w) + "x" + std::to_string(m.h) + " at (" + std::to_string(left) + "," +
                             std::to_string(top) + ") style " + Hex(style);
    const int wrong = Compare(want, what);
    main->RemoveChild(rect);
    ASSERT_EQ(wrong, 0) << what;
  }
}

// ---------------------------------------------------------------- outline

constexpr uint32 kColour1 = 0xE01010, kColour2 = 0x1010E0, kFill = 0x10C010;

cJQRefPtr<cJQWinOutline> NewOutline(const cJQRect& area) {
  cJQRefPtr<cJQWinOutline> o(new cJQWinOutline());
  o->SetArea(area.left, area.top, area.right, area.bottom);
  o->SetColor(1, uint8(kColour1 >> 16), uint8(kColour1 >> 8), uint8(kColour1));
  o->SetColor(2, uint8(kColour2 >> 16), uint8(kColour2 >> 8), uint8(kColour2));
  o->SetColor(0, uint8(kFill >> 16), uint8(kFill >> 8), uint8(kFill));
  return o;
}

// Rectangle outlines of every small size, in and across the screen's edges:
// top and left in the first colour, right and bottom (one pixel in) in the
// second, over the fill; an outline with no width or no height draws nothing.
TEST_F(FlatOutlineModel, RectangleOutlinesOfSmallSizesAndAcrossTheScreensEdges) {
  const sint32 sizes[][2] = {{0, 0}, {0, 5}, {5, 0}, {1, 1}, {1, 6}, {6, 1}, {2, 2}, {3, 7}};
  const sint32 places[][2] = {{20, 20}, {-1, -1}, {kScreenW - 2, kScreenH - 1}, {-3, 30}};
  const uint32 styles[] = {kOutlineSunken | kOutlineFilled, kOutlineRaised, 0};
  for (const auto& size : sizes)
    for (const auto& place : places)
      for (uint32 style : styles) {
        const sint32 w = size[0], h = size[1], left = place[0], top = place[1];
        cJQRefPtr<cJQWinOutline> o = NewOutline({left, top, left + w, top + h});
        o->SetStyle(style);
        ASSERT_TRUE(main->AddChild(o));
        const uint32 first = (style & kOutlineRaised) && !(style & kOutlineSunken) ? kColour2 : kColour1;
        const uint32 second = (style & kOutlineSunken) ? kColour2 : kColour1;
        std::vector<uint32> want(size_t(kScreenW * kScreenH), 0);
        for (sint32 y = 0; y < h; ++y)
          for (sint32 x = 0; x < w; ++x) {
            uint32 c = (style & kOutlineFilled) ? kFill : 0;
            if (x == 0 || y == 0) c = first;
            if (x == w - 1 || y == h - 1) c = second;
            Paint(want, left + x, top + y, c);
          }
        const std::string what =
            std::to_string(w) + "x" + std::to_string(h) + " at (" + std::to_string(left) + "," + std::to_string(top) +
            ") style " + Hex(style);
        const int wrong = Compare(want, what);
        main->RemoveChild(o);
        ASSERT_EQ(wrong, 0) << what;
      }
}

// The pixels next to a slanted edge (centre within one pixel of the line):
// which of two neighbouring pixels a slanted line takes where it passes
// near their boundary is the device's rounding of the cut shape, and may
// change with the clip. Straight edges and the fill rows are exact.
std::vector<bool> NearSlantedEdges(const std::vector<cJQWinPoint>& pts) {
  std::vector<bool> near(size_t(kScreenW * kScreenH), false);
  for (size_t i = 0; i < pts.size(); ++i) {
    const cJQWinPoint p = pts[i], q = pts[(i + 1) % pts.size()];
    const double dx = double(q.x) - p.x, dy = double(q.y) - p.y;
    if (dx == 0 || dy == 0) continue;
    const double len2 = dx * dx + dy * dy;
    for (sint32 y = 0; y < kScreenH; ++y)
      for (sint32 x = 0; x < kScreenW; ++x) {
        const double t = std::clamp(((x - p.x) * dx + (y - p.y) * dy) / len2, 0.0, 1.0);
        const double ex = p.x + t * dx - x, ey = p.y + t * dy - y;
        if (ex * ex + ey * ey <= 1.0) near[size_t(y) * kScreenW + size_t(x)] = true;
      }
  }
  return near;
}

// A polygon drawn in a window that cuts it against the same polygon, at the
// same place on the screen, in a window that holds all of it: inside the
// smaller window every pixel is the larger one's (fill rows and edge lines,
// straight edges exactly, slanted ones up to the pixel next to them), and
// nothing is drawn outside it.
// The smaller window also reaches off the screen.
TEST_F(FlatOutlineModel, CuttingAPolygonToItsWindowChangesNoPixelInside) {
  std::mt19937 rng(0xC0771);
  auto pick = [&](sint32 lo, sint32 hi) { return lo + sint32(rng() % uint32(hi - lo + 1)); };
  const cJQRect whole{0, 0, kScreenW, kScreenH};
  for (int round = 0; round < 60; ++round) {
    const sint32 n = pick(3, 7);
    std::vector<cJQWinPoint> pts;  // screen coordinates
    for (sint32 i = 0; i < n; ++i) pts.push_back({pick(2, kScreenW - 3), pick(2, kScreenH - 3)});
    const uint32 bevel[] = {kOutlineFlat, kOutlineSunken, kOutlineRaised, 0};
    const uint32 style = kOutlinePolygon | bevel[rng() % 4] | (rng() % 2 ? uint32(kOutlineFilled) : 0u);
    std::string what = "style " + Hex(style) + " points";
    for (const cJQWinPoint& p : pts) what += " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";

    // The reference: the whole screen as the window.
    cJQRefPtr<cJQWinOutline> big = NewOutline(whole);
    ASSERT_TRUE(big->SetPoints(n, pts.data(), false, false));
    big->SetStyle(style);
    ASSERT_TRUE(main->AddChild(big));
    Frame();
    const std::vector<uint32> reference = pixels;
    main->RemoveChild(big);

    // The cut: a window over part of the shape, sometimes off the screen.
    const cJQRect cut{pick(-20, 50), pick(-20, 35), 0, 0};
    const cJQRect area{cut.left, cut.top, cut.left + pick(1, 60), cut.top + pick(1, 45)};
    std::vector<cJQWinPoint> local;
    for (const cJQWinPoint& p : pts) local.push_back({p.x - area.left, p.y - area.top});
    cJQRefPtr<cJQWinOutline> small = NewOutline(area);
    ASSERT_TRUE(small->SetPoints(n, local.data(), false, false));
    small->SetStyle(style);
    ASSERT_TRUE(main->AddChild(small));
    std::vector<uint32> want(size_t(kScreenW * kScreenH), 0);
    for (sint32 y = std::max(area.top, 0); y < std::min(area.bottom, kScreenH); ++y)
      for (sint32 x = std::max(area.left, 0); x < std::min(area.right, kScreenW); ++x)
        want[size_t(y) * kScreenW + size_t(x)] = reference[size_t(y) * frameWidth + size_t(x)] & 0xFFFFFF;
    what += " cut to (" + std::to_string(area.left) + "," + std::to_string(area.top) + "," +
            std::to_string(area.right) + "," + std::to_string(area.bottom) + ")";
    const std::vector<bool> loose = NearSlantedEdges(pts);
    Frame();
    int wrong = 0;
    for (sint32 y = 0; y < kScreenH; ++y)
      for (sint32 x = 0; x < kScreenW; ++x) {
        const size_t at = size_t(y) * kScreenW + size_t(x);
        const uint32 got = At(x, y) & 0xFFFFFF;
        if (got == want[at] || loose[at]) continue;
        if (++wrong <= 4)
          ADD_FAILURE() << what << ": screen pixel (" << x << "," << y << ") is " << std::hex << got << ", expected "
                        << want[at];
      }
    main->RemoveChild(small);
    ASSERT_EQ(wrong, 0) << what;
  }
}

}  // namespace
