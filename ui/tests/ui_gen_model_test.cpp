// The generic framed window, its title bar and the tabbed folders against
// small reference models of their geometry and behaviour, driven by seeded
// sequences of real mouse input, resizes and calls: the frame's edges, title
// bar and client rectangle at every size, moves and edge/corner resizes that
// stop at the minimum size and end with the capture, the sizing cursors, the
// title bar's boxes (pressed frame, release outside, what they post) and its
// shortened caption, and the folders' rows, tab positions, selection and
// notices as folders come and go.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQText.h"
#include "framework/util/JQCursor.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinFolders.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinGenTitleBar.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;

// Everything in a named namespace: the test program is built in batches of
// files, and file-local names of other files must not meet these.
namespace nGenModel {
namespace {

constexpr sint32 kScreenW = 200, kScreenH = 150;

class GenModel : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(kScreenW, kScreenH);
    ASSERT_FALSE(HasFatalFailure());
    font = UseFont(10);
    ASSERT_NE(font, nullptr);
  }
  void TearDown() override { StopControls(); }

  // Width of a UTF-8 text in the font, measured in UTF-16 as the font wants.
  sint32 TextWidth(const std::string& text) {
    const cJQWString units = JQToUTF16(cJQString(text.c_str()));
    sint32 old = kJQEncodingUTF16;
    font->GetTextEncoding(&old);
    font->SetTextEncoding(kJQEncodingUTF16);
    const sint32 w = font->MeasureText(units.data(), sint32(units.size()));
    font->SetTextEncoding(old);
    return w;
  }

  cIJQFont* font = nullptr;
};

// A handler that answers the size limits with a minimum client size and
// records the client rectangles it is told about.
class cMinClientHandler final : public cJQWinEventHandlerBase {
 public:
  bool HandleMessage(cIJQWin*, cJQWinMessage* m) override {
    if (m->type == kGenHandlerSizeLimits) {
      auto* limits = reinterpret_cast<sJQGenSizeLimits*>(m->p1);
      limits->minWidth = minW;
      limits->minHeight = minH;
      if (maxW) limits->maxWidth = maxW;
      if (maxH) limits->maxHeight = maxH;
      return true;
    }
    return m->type == kGenHandlerCreated;
  }
  bool HandleEvent(cIJQWin*, uint32, JQValueWord, JQValueWord, JQValueWord) override { return false; }
  sint32 minW = 0, minH = 0, maxW = 0, maxH = 0;
};

// A handler that keeps the click notices the framed window is asked about
// (the boxes also report their pressed and lit states).
class cCommandLog final : public cJQWinEventHandlerBase {
 public:
  bool HandleMessage(cIJQWin*, cJQWinMessage* m) override {
    if (m->type == kWinMsgCommand && uint32(m->p1) == kBtnNotifyClick)
      commands.push_back({uint32(m->p1), uint32(m->p2)});
    return m->type == kGenHandlerCreated;
  }
  bool HandleEvent(cIJQWin*, uint32, JQValueWord, JQValueWord, JQValueWord) override { return false; }
  std::vector<std::pair<uint32, uint32>> commands;
};

// ---- The frame's reference model ----------------------------------------------------------------

// Geometry of a framed window with 4-pixel edges, as its description gives it.
struct sFrameModel {
  bool titleBar = true, moveable = true, sizeable = true;
  sint32 titleH = 0;  // the title bar's height
  sint32 minW = 0, minH = 0;
  sint32 maxW = 1 << 20, maxH = 1 << 20;
  cJQRect area;

  cJQRect Bar() const { return {4, 4, area.Width() - 4, 4 + titleH}; }
  cJQRect Client() const {
    const sint32 w = area.Width(), h = area.Height();
    const sint32 top = titleBar ? 4 + titleH + 4 : 4;
    return {4, top, std::max(w - 4, 4), std::max(h - 4, top)};
  }
  // Zone of a point in window coordinates (see HitZone's numbering).
  uint32 Zone(sint32 x, sint32 y) const {
    const cJQRect c = Client();
    if (x >= c.left && x < c.right && y >= c.top && y < c.bottom) return 0;
    const sint32 w = area.Width(), h = area.Height();
    uint32 zone = 0;
    if (sizeable) {
      const bool l = x < 4, r = x >= w - 4, t = y < 4, b = y >= h - 4;
      if (l) zone = t ? 6 : b ? 8 : 2;
      else if (r) zone = t ? 7 : b ? 9 : 3;
      else if (t) zone = 4;
      else if (b) zone = 5;
    }
    if (moveable) {
      const cJQRect bar = Bar();
      if (!titleBar || (x >= bar.left && x < bar.right && y >= bar.top && y < bar.bottom)) zone = 1;
    }
    return zone;
  }
  // A size request: between the minimum and the maximum, at the same top-left.
  void Resize(sint32 l, sint32 t, sint32 r, sint32 b) {
    area = {l, t, l + std::clamp(r - l, minW, maxW), t + std::clamp(b - t, minH, maxH)};
  }
  // A handler's limits of the client size (0: none) as limits of the window.
  void Limit(sint32 cMinW, sint32 cMinH, sint32 cMaxW, sint32 cMaxH, sint32 frameW, sint32 frameH) {
    minW = std::max(minW, cMinW + frameW);
    minH = std::max(minH, cMinH + frameH);
    if (cMaxW) maxW = std::max(cMaxW + frameW, minW);
    if (cMaxH) maxH = std::max(cMaxH + frameH, minH);
  }
};

// A drag in progress: the edges that follow the pointer keep their offset
// from it; an edge that would make the window smaller than the minimum stops
// where the minimum puts it.
struct sDragModel {
  uint32 zone = 0;
  cJQRect start;
  sint32 px = 0, py = 0;  // the press point on the screen

  cJQRect At(sint32 x, sint32 y, const sFrameModel& m) const {
    const sint32 dx = x - px, dy = y - py;
    if (zone == 1) return {start.left + dx, start.top + dy, start.right + dx, start.bottom + dy};
    const bool left = zone == 2 || zone == 6 || zone == 8, right = zone == 3 || zone == 7 || zone == 9;
    const bool top = zone == 4 || zone == 6 || zone == 7, bottom = zone == 5 || zone == 8 || zone == 9;
    cJQRect a = start;
    if (left) a.left = std::clamp(start.left + dx, start.right - m.maxW, start.right - m.minW);
    if (right) a.right = std::clamp(start.right + dx, start.left + m.minW, start.left + m.maxW);
    if (top) a.top = std::clamp(start.top + dy, start.bottom - m.maxH, start.bottom - m.minH);
    if (bottom) a.bottom = std::clamp(start.bottom + dy, start.top + m.minH, start.top + m.maxH);
    return a;
  }
};

uint32 CursorOf(uint32 zone) {
  switch (zone) {
    case 2: case 3: return kCursorSizeWE;
    case 4: case 5: return kCursorSizeNS;
    case 7: case 8: return kCursorSizeNESW;
    case 6: case 9: return kCursorSizeNWSE;
    default: return kCursorArrow;
  }
}

}  // namespace

// Seeded sequences of presses in every zone, pointer moves (some far off the
// screen), releases, stolen captures, hovering and size requests from zero to
// huge: the window's area, client rectangle, title bar and cursor follow the
// model after every step, and no drag outlives its capture.
TEST_F(GenModel, SeededDragsResizesAndHoverFollowTheFrameModel) {
  cJQRefPtr<cLogWin> thief(new cLogWin(0x99, {kScreenW - 2, kScreenH - 2, kScreenW, kScreenH}));
  ASSERT_TRUE(main->AddChild(thief));
  cIJQCursorManager* cursors = mgr->GetCursorManager();
  ASSERT_NE(cursors, nullptr);
  const sint32 titleH = std::max(font->GetLineAdvance() + 8, 16 + 2);  // blank 16-pixel buttons
  // The handler's client limits (0: none) of the last two: a dialog that needs
  // a certain room and wants no more than another.
  struct sVariant {
    bool titleBar, moveable, sizeable;
    sint32 hMinW, hMinH, hMaxW, hMaxH;
  } variants[] = {{true, true, true, 0, 0, 0, 0},      {false, true, true, 0, 0, 0, 0},
                  {true, false, true, 0, 0, 0, 0},     {false, false, true, 0, 0, 0, 0},
                  {true, true, true, 100, 50, 150, 90}, {false, false, true, 30, 30, 120, 80}};
  for (const sVariant& v : variants) {
    SCOPED_TRACE(testing::Message() << "title " << v.titleBar << " moveable " << v.moveable << " handler "
                                    << v.hMinW);
    std::mt19937 rng(1234u + v.titleBar * 2u + v.moveable + uint32(v.hMinW));
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(rng); };
    sFrameModel m;
    m.titleBar = v.titleBar;
    m.moveable = v.moveable;
    m.sizeable = v.sizeable;
    m.titleH = v.titleBar ? titleH : 0;
    m.minW = v.titleBar ? 128 + 8 : 0;
    m.minH = v.titleBar ? titleH + 8 : 0;

    cJQRefPtr<cJQWinGen> g(new cJQWinGen());
    g->SetStyle(kGenCloseVisible, false);  // the bar's boxes have their own test
    if (!v.titleBar) g->SetStyle(kGenNoTitleBar, true);
    g->SetStyle(kGenMoveable, v.moveable);
    g->SetStyle(kGenSizeable, v.sizeable);
    g->SetArea(20, 20, 180, 130);
    ASSERT_TRUE(main->AddChild(g));
    ASSERT_EQ(g->GetMinWidth(), m.minW);
    cJQRefPtr<cMinClientHandler> limits(new cMinClientHandler());
    if (v.hMinW) {
      limits->minW = v.hMinW;
      limits->minH = v.hMinH;
      limits->maxW = v.hMaxW;
      limits->maxH = v.hMaxH;
      ASSERT_TRUE(g->SetHandler(limits));
      m.Limit(v.hMinW, v.hMinH, v.hMaxW, v.hMaxH, 8, v.titleBar ? 8 + titleH + 4 : 8);
    }
    m.Resize(20, 20, 180, 130);

    auto check = [&](int step) {
      ASSERT_EQ(g->GetAreaRef(), m.area) << "step " << step;
      cJQRect client;
      g->GetClientRect(&client);
      EXPECT_EQ(client, m.Client()) << "step " << step;
      EXPECT_GE(client.Width(), 0);
      EXPECT_GE(client.Height(), 0);
      if (v.titleBar) {
        EXPECT_EQ(g->GetTitleBar()->GetAreaRef(), m.Bar()) << "step " << step;
      }
    };
    // A screen point inside the window (and the screen) in the zone, if any.
    auto pointIn = [&](uint32 zone, sint32* sx, sint32* sy) {
      const sint32 x0 = std::max(0, m.area.left), x1 = std::min(kScreenW - 3, m.area.right - 1);
      const sint32 y0 = std::max(0, m.area.top), y1 = std::min(kScreenH - 3, m.area.bottom - 1);
      if (x0 > x1 || y0 > y1) return false;
      for (int tries = 0; tries < 400; ++tries) {
        const sint32 x = pick(x0, x1), y = pick(y0, y1);
        if (m.Zone(x - m.area.left, y - m.area.top) != zone) continue;
        *sx = x;
        *sy = y;
        return true;
      }
      return false;
    };

    for (int step = 0; step < 60; ++step) {
      const int what = pick(0, 9);
      if (what <= 5) {
        // A press in a zone, a few moves with the button held, a release (or a lost capture).
        const uint32 zone = uint32(pick(0, 9));
        sint32 sx = 0, sy = 0;
        if (!pointIn(zone, &sx, &sy)) continue;
        sDragModel d{m.Zone(sx - m.area.left, sy - m.area.top), m.area, sx, sy};
        Down(sx, sy);
        Pump();
        if (d.zone) {
          EXPECT_EQ(g->GetDragZone(), d.zone) << "step " << step;
        }
        const int moves = pick(1, 4);
        sint32 x = sx, y = sy;
        for (int k = 0; k < moves; ++k) {
          x = pick(-60, kScreenW + 60);
          y = pick(-60, kScreenH + 60);
          Move(x, y, true);
          Pump();
          if (d.zone) m.area = d.At(x, y, m);
          ASSERT_EQ(g->GetAreaRef(), m.area) << "step " << step << " move " << k << " zone " << d.zone;
        }
        const bool steal = pick(0, 4) == 0;
        if (steal) mgr->SetCapture(thief);
        Up(x, y);
        Pump();
        if (steal) mgr->ReleaseCapture(thief);
        EXPECT_EQ(mgr->GetCapture(), nullptr);
        if (!steal) {
          EXPECT_EQ(g->GetDragZone(), 0u) << "step " << step;
        }
        // With the button up (or the drag ended elsewhere) moves change nothing.
        Move(pick(0, kScreenW - 3), pick(0, kScreenH - 3), false);
        Pump();
      } else if (what <= 7) {
        // Hovering a zone shows its cursor.
        const uint32 zone = uint32(pick(0, 9));
        sint32 sx = 0, sy = 0;
        if (!pointIn(zone, &sx, &sy)) continue;
        Move(sx, sy, false);
        Pump();
        const uint32 want = m.Zone(sx - m.area.left, sy - m.area.top);
        EXPECT_EQ(g->GetHoverZone(), want) << "step " << step;
        EXPECT_EQ(g->GetCursor(), cursors->Find(CursorOf(want))) << "step " << step << " zone " << want;
      } else {
        // A size request: zero, tiny, inverted, ordinary or huge.
        const sint32 l = pick(-20, 60), t = pick(-20, 60);
        const sint32 sizes[] = {0, 1, 3, 7, 9, pick(10, 190), 30000};
        const sint32 w = pick(0, 3) == 0 ? -pick(1, 40) : sizes[pick(0, 6)];
        const sint32 h = sizes[pick(0, 6)];
        g->SetArea(l, t, l + w, t + h);
        m.Resize(l, t, l + w, t + h);
        if (m.area.Width() > 1000 || m.area.Height() > 1000) {  // back on the screen
          g->SetArea(10, 10, 170, 120);
          m.Resize(10, 10, 170, 120);
        }
      }
      check(step);
      if (HasFatalFailure()) return;
    }
    main->RemoveChild(g);
  }
}

// The handler's minimum client size holds at every requested size, also a
// size smaller than the frame itself: the window is the client plus the
// frame's edges, title bar and side bar.
TEST_F(GenModel, HandlerMinimumClientSizeHoldsForTinyRequests) {
  const sint32 titleH = std::max(font->GetLineAdvance() + 8, 16 + 2);
  struct sCase {
    bool titleBar, sideBar;
    sint32 w, h;
  } cases[] = {
      {false, false, 0, 0}, {false, false, 5, 5}, {false, false, 8, 8}, {false, false, 30, 20},
      {false, true, 10, 3}, {false, true, 19, 19}, {true, false, 10, 10}, {true, true, 140, 20},
  };
  const sint32 minClient = 40;
  for (const sCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.titleBar << c.sideBar << " " << c.w << "x" << c.h);
    cJQRefPtr<cMinClientHandler> h(new cMinClientHandler());
    h->minW = h->minH = minClient;
    cJQRefPtr<cJQWinGen> g(new cJQWinGen());
    if (!c.titleBar) g->SetStyle(kGenNoTitleBar, true);
    if (c.sideBar) g->SetStyle(kGenSideBar, true);
    g->SetArea(0, 0, 150, 100);
    ASSERT_TRUE(main->AddChild(g));
    ASSERT_TRUE(g->SetHandler(h));
    g->SetArea(5, 6, 5 + c.w, 6 + c.h);
    const sint32 frameW = 4 + 4 + (c.sideBar ? 4 + 8 : 0);
    const sint32 frameH = 4 + 4 + (c.titleBar ? titleH + 4 : 0);
    const sint32 wantW = std::max({c.w, minClient + frameW, c.titleBar ? 136 : 0});
    const sint32 wantH = std::max({c.h, minClient + frameH, c.titleBar ? titleH + 8 : 0});
    EXPECT_EQ(g->GetAreaRef(), (cJQRect{5, 6, 5 + wantW, 6 + wantH}));
    cJQRect client;
    g->GetClientRect(&client);
    EXPECT_GE(client.Width(), minClient);
    EXPECT_GE(client.Height(), minClient);
    EXPECT_EQ(client.right, wantW - 4);
    EXPECT_EQ(client.bottom, wantH - 4);
    main->RemoveChild(g);
  }
}

// The title bar's boxes drawn from the control manager's button image (one
// four-frame strip per box: disabled, normal, pressed, lit), through real
// input: hover lights a box, a press shows its pressed frame and moves
// nothing, a release outside posts nothing, a click inside posts one click
// to the framed window, a disabled box stays quiet, and the close box closes.
TEST_F(GenModel, TitleBarBoxesPressHoverReleaseOutsideAndWhatTheyPost) {
  constexpr sint32 kBox = 12;
  // Row r, frame k: red 0x30 * (r + 1), green 0x40 * k + 0x30.
  auto colour = [](sint32 row, sint32 frame) {
    return uint32(0x300000 * (row + 1) + 0x3000 + 0x4000 * frame + 0x20);
  };
  cJQRefPtr<cIJQDrawSurface> strip = Memory(4 * kBox, 4 * kBox);
  for (sint32 y = 0; y < 4 * kBox; ++y)
    for (sint32 x = 0; x < 4 * kBox; ++x) strip->SetPixel(x, y, 0xFF000000u | colour(y / kBox, x / kBox));
  ctrl->SetImage(kGenTitleButtonImageID, strip);

  cJQRefPtr<cCommandLog> log(new cCommandLog());
  cJQWinGen* g = new cJQWinGen();  // held by the main window alone: the close box deletes it
  g->SetID(0x61);
  g->SetStyle(kGenGoBackVisible, true);
  g->SetStyle(kGenMinMaxVisible, true);
  g->SetArea(10, 10, 170, 90);
  ASSERT_TRUE(main->AddChild(g));
  ASSERT_TRUE(g->SetHandler(log));
  cJQWinGenTitleBar* bar = g->GetTitleBar();
  ASSERT_NE(bar, nullptr);
  // Close at the right end, then go back, then minimise/maximise, each 12 wide.
  const cJQRect barAt = bar->GetScreenAreaRef();
  const uint32 ids[3] = {kGenCloseButtonID, kGenGoBackButtonID, kGenMinMaxButtonID};
  cJQRect boxes[3];
  for (int i = 0; i < 3; ++i) {
    cJQWinBtn* b = bar->GetButton(ids[i]);
    ASSERT_NE(b, nullptr);
    boxes[i] = b->GetScreenAreaRef();
    const sint32 right = barAt.right - 4 - i * kBox;
    const sint32 top = barAt.top + (barAt.Height() - kBox) / 2;
    EXPECT_EQ(boxes[i], (cJQRect{right - kBox, top, right, top + kBox})) << i;
  }
  EXPECT_EQ(bar->GetTextLimit(), barAt.Width() - 4 - 3 * kBox);
  auto mid = [&](int i, sint32* x, sint32* y) {
    *x = (boxes[i].left + boxes[i].right) / 2;
    *y = (boxes[i].top + boxes[i].bottom) / 2;
  };
  // The row of a box in the image: close 0, go back 1, minimise/maximise 2.
  const sint32 rowOf[3] = {0, 1, 2};
  sint32 x = 0, y = 0;
  const cJQRect home = g->GetAreaRef();

  Move(20, 70);  // off the bar
  Pump();
  Frame();
  for (int i = 0; i < 3; ++i) {
    mid(i, &x, &y);
    EXPECT_EQ(At(x, y) & 0xFFFFFF, colour(rowOf[i], 1)) << "normal " << i;
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    mid(i, &x, &y);
    // Hover lights it; a press shows the pressed frame and does not move the window.
    Move(x, y);
    Pump();
    Frame();
    EXPECT_EQ(At(x, y) & 0xFFFFFF, colour(rowOf[i], 3));
    Down(x, y);
    Pump();
    Frame();
    EXPECT_EQ(At(x, y) & 0xFFFFFF, colour(rowOf[i], 2));
    EXPECT_EQ(g->GetDragZone(), 0u);
    // Dragged off the box and released on the bar's text: nothing is posted,
    // nothing moves.
    Move(barAt.left + 10, barAt.top + 3, true);
    Move(barAt.left + 30, barAt.top + 5, true);
    Up(barAt.left + 30, barAt.top + 5);
    Deliver();
    EXPECT_TRUE(log->commands.empty());
    EXPECT_EQ(g->GetAreaRef(), home);
    EXPECT_EQ(g->GetParent(), main);
    Frame();
    EXPECT_NE(At(x, y) & 0xFFFFFF, colour(rowOf[i], 2));
    if (i == 0) continue;  // the close box's click comes last
    // A click inside posts one click notice with the box's ID to the framed window.
    Click(x, y);
    Deliver();
    ASSERT_EQ(log->commands.size(), 1u);
    EXPECT_EQ(log->commands[0], std::make_pair(kBtnNotifyClick, ids[i]));
    log->commands.clear();
    EXPECT_EQ(g->GetParent(), main);
  }
  // A disabled box shows its disabled frame and posts nothing.
  g->SetStyle(kGenGoBackDisabled, true);
  mid(1, &x, &y);
  Move(20, 70);
  Pump();
  Frame();
  EXPECT_EQ(At(x, y) & 0xFFFFFF, colour(1, 0));
  Click(x, y);
  Deliver();
  EXPECT_TRUE(log->commands.empty());
  EXPECT_EQ(g->GetAreaRef(), home);
  // The close box, clicked twice before anything is delivered: a notice per
  // click, and the parent deletes the window once.
  mid(0, &x, &y);
  Click(x, y);
  Click(x, y);
  Deliver();
  ASSERT_EQ(log->commands.size(), 2u);
  EXPECT_EQ(log->commands[0], std::make_pair(kBtnNotifyClick, kGenCloseButtonID));
  EXPECT_EQ(log->commands[1], std::make_pair(kBtnNotifyClick, kGenCloseButtonID));
  Deliver();  // the parent's delete notice, posted by the click's handling
  mgr->ProcessDeleteLater();
  EXPECT_EQ(main->FindChildByID(0x61), nullptr);
}

// Seeded captions (some with two- and three-byte characters), window widths
// and box visibilities: the bar shows the caption whole when it fits before
// the boxes, else the longest whole-character start that leaves room for the
// ellipsis, else nothing; and it follows every change of width and boxes.
TEST_F(GenModel, SeededCaptionsAreShortenedToTheRoomBeforeTheBoxes) {
  constexpr sint32 kBox = 16;  // the blank image's boxes: 64 / 4
  cJQRefPtr<cJQWinGen> g(new cJQWinGen());
  g->SetArea(0, 0, 150, 60);
  ASSERT_TRUE(main->AddChild(g));
  cJQWinGenTitleBar* bar = g->GetTitleBar();
  ASSERT_NE(bar, nullptr);
  const char* words[] = {"Floor", "Wall", "\xC3\x9C" "berblick", "\xCE\xA9mega", "\xE2\x82\xAC" "uro", "x",
                         "Terrain", "paint", "W", "iii", "\xD0\x96\xD0\xB8\xD0\xB2"};
  std::mt19937 rng(77);
  auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(rng); };
  const sint32 dots = TextWidth("...");
  bool visible[3] = {true, false, false};  // close, go back, minimise/maximise
  const uint32 styles[3] = {kGenCloseVisible, kGenGoBackVisible, kGenMinMaxVisible};
  std::string caption;
  int cut = 0, whole = 0, empty = 0;
  for (int step = 0; step < 120; ++step) {
    const int what = pick(0, 2);
    if (what == 0) {
      caption.clear();
      const int n = pick(0, 6);
      for (int k = 0; k < n; ++k) caption += std::string(k ? " " : "") + words[pick(0, sint32(std::size(words)) - 1)];
      g->SetCaption(cJQString(caption.c_str()));
    } else if (what == 1) {
      g->SetArea(0, 0, pick(100, 199), 60);
    } else {
      const int b = pick(0, 2);
      visible[b] = !visible[b];
      g->SetStyle(styles[b], visible[b]);
    }
    const sint32 boxes = kBox * (visible[0] + visible[1] + visible[2]);
    const sint32 limit = bar->GetWidth() - 4 - boxes;
    ASSERT_EQ(bar->GetWidth(), g->GetWidth() - 8) << step;
    ASSERT_EQ(bar->GetTextLimit(), limit) << step;
    const sint32 room = limit - 4;
    std::string want;
    if (caption.size() <= 1 || TextWidth(caption) <= room) {
      want = caption;
      ++whole;
    } else if (room - dots > 0) {
      // The longest start of whole characters that fits with the ellipsis.
      size_t best = 0;
      for (size_t end = 1; end <= caption.size(); ++end) {
        if (end < caption.size() && (uint8(caption[end]) & 0xC0) == 0x80) continue;
        if (TextWidth(caption.substr(0, end)) <= room - dots) best = end;
      }
      want = caption.substr(0, best) + "...";
      ++cut;
    } else {
      ++empty;
    }
    EXPECT_EQ(std::string(bar->GetDisplayText().ToChar()), want) << "step " << step << " caption '" << caption
                                                                << "' room " << room;
  }
  EXPECT_GT(cut, 10);
  EXPECT_GT(whole, 10);
  main->RemoveChild(g);
}

// ---- The folders' reference model --------------------------------------------------------------

namespace {

struct sTabModel {
  std::string text;
  uint32 value = 0;
  sint32 start = 0, end = 0;
};
struct sRowModel {
  std::vector<sTabModel> tabs;
  sint32 selected = -1;
  cJQWinFolderRow* real = nullptr;  // the control's row of the last layout
};

// Folders dealt into rows of `width` as the description lays them out: as
// many rows as the sum of the tab widths needs, each folder offered to the
// rows after the previous folder's one, a new row when none of those takes
// it; every row then stretched to the width one pixel per tab in turn.
// False (no rows) when one tab alone is wider than the control.
bool LayOut(const std::vector<std::pair<std::string, uint32>>& folders, const std::vector<sint32>& widths,
            sint32 width, std::vector<sRowModel>* rows) {
  rows->clear();
  sint32 sum = 0;
  for (sint32 w : widths) {
    if (w > width) return false;
    sum += w;
  }
  const size_t n = size_t(sum > 0 ? (sum + width - 1) / width : 1);
  rows->resize(std::max<size_t>(n, 1));
  std::vector<sint32> used(rows->size(), 0);
  size_t from = 0;
  for (size_t f = 0; f < folders.size(); ++f) {
    for (;;) {
      size_t r = from;
      while (r < rows->size() && used[r] + widths[f] > width) ++r;
      if (r < rows->size()) {
        (*rows)[r].tabs.push_back({folders[f].first, folders[f].second, used[r], used[r] + widths[f]});
        used[r] += widths[f];
        from = (r + 1) % rows->size();
        break;
      }
      rows->emplace_back();
      used.push_back(0);
      from = 0;
    }
  }
  for (size_t r = 0; r < rows->size(); ++r) {
    auto& tabs = (*rows)[r].tabs;
    if (tabs.empty()) continue;
    const sint32 extra = width - used[r], k = sint32(tabs.size());
    sint32 shift = 0;
    for (sint32 i = 0; i < k; ++i) {
      const sint32 grow = extra / k + (i < extra % k ? 1 : 0);
      tabs[size_t(i)].start += shift;
      shift += grow;
      tabs[size_t(i)].end += shift;
    }
  }
  return true;
}

}  // namespace

// Seeded sequences of folders added, inserted, removed and cleared, real
// clicks anywhere on the tabs (also before the next draw lays them out
// again), selections by value and by text, and frames: the rows, their order,
// every tab's place, the control's height, the selection and the owner's
// select notices follow the model, and the selected tab is drawn from the
// image's selected half.
TEST_F(GenModel, SeededFoldersFollowTheRowModelThroughClicksAndChanges) {
  constexpr sint32 kHalf = 80, kTabH = 24, kPitch = kTabH - 4, kLeft = 4, kTop = 4;
  constexpr uint32 kNormal = 0x00C000, kSelected = 0xC00000;
  const uint32 halves[2] = {kNormal, kSelected};
  cJQRefPtr<cIJQDrawSurface> image = Strip(2, kHalf, kTabH, halves);
  const char* names[] = {"A", "Wall", "Floor", "WWWWWW", "ii", "Terrain", "Mo", "Paint", "Q", "Roof"};
  const std::string tooWide = "WWWWWWWWWWWWWWWWWWWWW";
  for (const sint32 width : {120, 150, 190}) {
    SCOPED_TRACE(width);
    std::mt19937 rng(900u + uint32(width));
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(rng); };
    cJQRefPtr<cJQWinFolders> f(new cJQWinFolders());
    f->SetArea(kLeft, kTop, kLeft + width, kTop + 30);
    f->SetTabImage(image);
    f->SetID(0x5A);
    cJQRefPtr<cLogWin> owner(new cLogWin(0x5B));
    f->SetOwner(owner);
    ASSERT_TRUE(main->AddChild(f));

    std::vector<std::pair<std::string, uint32>> folders;
    std::vector<sRowModel> rows;  // in the control's order: the first is the bottom one
    bool pending = true;
    uint32 nextValue = 1;
    size_t notices = 0;
    sint32 height = 30;
    auto relayout = [&]() {
      std::vector<sint32> widths;
      for (const auto& folder : folders) widths.push_back(TextWidth(folder.first) + 2 * 10 + 10);
      if (!LayOut(folders, widths, width, &rows)) {
        rows.clear();
        return;  // still to do
      }
      pending = false;
      height = kPitch * sint32(rows.size()) + 4;
      ASSERT_EQ(f->GetRows().size(), rows.size());
      // The control's rows by their tabs (the values are unique): a selection
      // made with the layout may have reordered them already.
      for (sRowModel& row : rows) {
        for (cJQWinFolderRow* real : f->GetRows()) {
          const auto& tabs = real->GetTabs();
          if (tabs.size() == row.tabs.size() &&
              std::equal(tabs.begin(), tabs.end(), row.tabs.begin(),
                         [](const sJQFolder& a, const sTabModel& b) { return a.value == b.value; }))
            row.real = real;
        }
      }
    };
    auto check = [&](int step) {
      SCOPED_TRACE(step);
      uint32 count = 0;
      f->GetFolderCount(&count);
      ASSERT_EQ(count, folders.size());
      ASSERT_EQ(f->GetRows().size(), rows.size());
      for (size_t r = 0; r < rows.size(); ++r) {
        cJQWinFolderRow* real = f->GetRows()[r];
        ASSERT_EQ(real, rows[r].real) << "row " << r;
        ASSERT_EQ(real->GetTabs().size(), rows[r].tabs.size()) << "row " << r;
        for (size_t t = 0; t < rows[r].tabs.size(); ++t) {
          const sJQFolder& tab = real->GetTabs()[t];
          EXPECT_EQ(tab.text.StdString(), rows[r].tabs[t].text);
          EXPECT_EQ(tab.value, rows[r].tabs[t].value);
          EXPECT_EQ(tab.startX, rows[r].tabs[t].start) << "row " << r << " tab " << t;
          EXPECT_EQ(tab.endX, rows[r].tabs[t].end) << "row " << r << " tab " << t;
        }
        EXPECT_EQ(real->GetSelected(), rows[r].selected) << "row " << r;
      }
      EXPECT_EQ(f->GetHeight(), height);
      uint32 value = 0;
      cJQString text;
      const bool any = !rows.empty() && rows[0].selected >= 0;
      EXPECT_EQ(f->GetSelectedValue(&value), any);
      EXPECT_EQ(f->GetSelectedText(&text), any);
      if (any) {
        const sTabModel& sel = rows[0].tabs[size_t(rows[0].selected)];
        EXPECT_EQ(value, sel.value);
        EXPECT_EQ(text.StdString(), sel.text);
        // Whatever is selected is a folder the control still has.
        EXPECT_TRUE(std::any_of(folders.begin(), folders.end(), [&](const auto& folder) {
          return folder.second == sel.value;
        }));
      }
      size_t got = 0;
      for (const cJQWinMessage& m : owner->Of(kWinMsgCommand)) {
        EXPECT_EQ(uint32(m.p1), kFoldersNotifySelect);
        EXPECT_EQ(uint32(m.p2), 0x5Au);
        ++got;
      }
      EXPECT_EQ(got, notices);
    };
    Frame();
    relayout();
    check(-1);

    for (int step = 0; step < 80; ++step) {
      const int what = pick(0, 11);
      if (what <= 1 || folders.size() < 2) {
        const std::string text = pick(0, 25) == 0 ? tooWide : names[pick(0, 9)];
        const uint32 value = nextValue++;
        if (what == 0) {
          folders.push_back({text, value});
          f->AddFolder(cJQString(text.c_str()), value);
        } else {
          const uint32 at = uint32(pick(0, sint32(folders.size()) + 2));
          folders.insert(folders.begin() + std::min<size_t>(at, folders.size()), {text, value});
          f->InsertFolder(at, cJQString(text.c_str()), value);
        }
        pending = true;
      } else if (what == 2) {
        const uint32 first = uint32(pick(0, sint32(folders.size())));
        const uint32 n = uint32(pick(0, 3));
        if (first < folders.size()) {
          folders.erase(folders.begin() + first, folders.begin() + std::min<size_t>(folders.size(), first + n));
          for (sRowModel& row : rows) row.selected = -1;
        }
        f->RemoveFolders(first, n);
        pending = true;
      } else if (what == 3 && pick(0, 3) == 0) {
        folders.clear();
        for (sRowModel& row : rows) row.selected = -1;
        f->ClearFolders();
        pending = true;
      } else if (what <= 5) {
        Frame();
        if (pending) relayout();
        if (HasFatalFailure()) return;
        // The bottom row's selected tab is drawn from the right half, the others from the left.
        const sint32 bottom = kTop + height - 1;
        if (!rows.empty() && bottom < kScreenH) {
          for (size_t t = 0; t < rows[0].tabs.size(); ++t) {
            const sTabModel& tab = rows[0].tabs[t];
            const bool sel = sint32(t) == rows[0].selected;
            EXPECT_EQ(At(kLeft + (tab.start + tab.end) / 2, bottom) & 0xFFFFFF, sel ? kSelected : kNormal)
                << "step " << step << " tab " << t;
          }
        }
      } else if (what <= 9) {
        // A click somewhere on the control (on the screen).
        const sint32 maxY = std::min(height, kScreenH - kTop) - 1;
        if (rows.empty() || maxY < 0) continue;
        const sint32 x = pick(0, width - 1), y = pick(0, maxY);
        Click(kLeft + x, kTop + y);
        Pump();
        // The row on top at the point: rows lower in the stack (earlier in
        // the list) cover the 4 pixels they share with the row above.
        const sint32 n = sint32(rows.size());
        sint32 hit = -1;
        for (sint32 p = 0; p < n && hit < 0; ++p) {
          const sint32 top = (n - 1 - p) * kPitch;
          if (y >= top && y < top + kTabH) hit = p;
        }
        ASSERT_GE(hit, 0);
        sRowModel& row = rows[size_t(hit)];
        for (size_t t = 0; t < row.tabs.size(); ++t) {
          if (x < row.tabs[t].start || x > row.tabs[t].end) continue;
          row.selected = sint32(t);
          break;
        }
        // A tab of a folder that went (before the next layout) selects nothing.
        if (row.selected >= 0) {
          const uint32 v = row.tabs[size_t(row.selected)].value;
          if (std::none_of(folders.begin(), folders.end(), [&](const auto& folder) { return folder.second == v; }))
            row.selected = -1;
        }
        for (sint32 p = 0; p < n; ++p)
          if (p != hit) rows[size_t(p)].selected = -1;
        std::rotate(rows.begin(), rows.begin() + hit, rows.begin() + hit + 1);
        ++notices;
      } else {
        // By value or by text, of a folder that is there or not.
        const bool byText = pick(0, 1) == 1;
        const std::string text = names[pick(0, 9)];
        const uint32 value = folders.empty() || pick(0, 4) == 0
                                 ? 999u
                                 : folders[size_t(pick(0, sint32(folders.size()) - 1))].second;
        const bool found = byText ? f->SelectFolderByText(cJQString(text.c_str())) : f->SelectFolderByValue(value);
        if (pending) relayout();
        if (HasFatalFailure()) return;
        bool want = false;
        for (size_t r = 0; r < rows.size() && !want; ++r) {
          for (size_t t = 0; t < rows[r].tabs.size(); ++t) {
            if (byText ? rows[r].tabs[t].text != text : rows[r].tabs[t].value != value) continue;
            rows[r].selected = sint32(t);
            std::rotate(rows.begin(), rows.begin() + sint32(r), rows.begin() + sint32(r) + 1);
            want = true;
            break;
          }
          if (!want) rows[r].selected = -1;
        }
        EXPECT_EQ(found, want) << "step " << step;
      }
      check(step);
      if (HasFatalFailure()) return;
    }
    main->RemoveChild(f);
  }
}

// A script record switches the title bar (and side bar) on before it sets
// the edges: the bar, the side bar and the client rectangle then sit at the
// new edges as if the window had had them from the start.
TEST_F(GenModel, EdgesSetAfterTheTitleBarPlaceTheFrameAtTheNewEdges) {
  const sint32 titleH = std::max(font->GetLineAdvance() + 8, 16 + 2);
  struct sCase {
    uint8 ex, ey;
    bool sideBar;
  } cases[] = {{10, 6, false}, {0, 0, false}, {2, 9, true}, {4, 4, true}};
  for (const sCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.ex) << "x" << int(c.ey) << " side " << c.sideBar);
    cJQRefPtr<cJQWinGen> g(new cJQWinGen());
    // The order of the record's keys: switches (side bar, then title bar), then the edges.
    if (c.sideBar) g->SetStyle(kGenSideBar, true);
    g->SetStyle(kGenNoTitleBar, false);
    g->SetEdgeSize(c.ex, c.ey);
    g->SetArea(0, 0, 170, 100);
    ASSERT_TRUE(main->AddChild(g));
    ASSERT_NE(g->GetTitleBar(), nullptr);
    const sint32 ex = c.ex, ey = c.ey;
    EXPECT_EQ(g->GetTitleBar()->GetAreaRef(), (cJQRect{ex, ey, 170 - ex, ey + titleH}));
    cJQRect client;
    g->GetClientRect(&client);
    const sint32 left = c.sideBar ? 2 * ex + 8 : ex;
    EXPECT_EQ(client, (cJQRect{left, ey + titleH + ey, 170 - ex, 100 - ey}));
    if (c.sideBar) {
      cIJQWin* side = g->FindChildByID(kGenSideBarID);
      ASSERT_NE(side, nullptr);
      EXPECT_EQ(side->GetAreaRef(), (cJQRect{ex, ey + titleH - 1, ex + 8, 100 - ey}));
    }
    // A later resize keeps all of it at the edges.
    g->SetArea(0, 0, 190, 120);
    EXPECT_EQ(g->GetTitleBar()->GetAreaRef(), (cJQRect{ex, ey, 190 - ex, ey + titleH}));
    g->GetClientRect(&client);
    EXPECT_EQ(client, (cJQRect{left, ey + titleH + ey, 190 - ex, 120 - ey}));
    main->RemoveChild(g);
  }
}

}  // namespace nGenModel
