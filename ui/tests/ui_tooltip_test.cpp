// Tooltips: the placement table, the manager's ids, hide messages and pacing
// (ticks given by the test instead of the 750 ms timer), the rendered box and
// its place on the screen read back from the headless device, and a button
// asking for its tip when the pointer enters it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "framework/core/JQText.h"

#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinToolTip.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

class ToolTip : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(160, 120);
    if (HasFatalFailure()) return;
    font = UseFont(10);
    tips = new cJQWinToolTipMgr();
    tips->AddRef();
    ASSERT_TRUE(tips->Start(font, 4, 2));
    Deliver();
  }
  void TearDown() override {
    if (tips) {
      tips->Stop();
      tips->Release();
    }
    StopControls();
  }
  cJQWinToolTipWin* Window() {
    return static_cast<cJQWinToolTipWin*>(main->FindChildByID(kToolTipWinID));
  }
  sJQToolTipRequest Request(const char* text, uint32 flags, cJQRect anchor) {
    texts.emplace_back(new cJQString(text));
    sJQToolTipRequest r;
    r.flags = flags;
    r.text = texts.back().get();
    r.anchorLeft = anchor.left;
    r.anchorTop = anchor.top;
    r.anchorRight = anchor.right;
    r.anchorBottom = anchor.bottom;
    r.textColor = 0x000000;
    r.backColor = 0xFFFFE0;
    r.borderColor = 0x0000FF;
    return r;
  }
  void Send(uint32 type, JQValueWord p1, JQValueWord p2 = 0) {
    cJQValueMessage m(type, p1, p2);
    valueServer->Send(&m);
    Deliver();
  }

  cIJQFont* font = nullptr;
  cJQWinToolTipMgr* tips = nullptr;
  std::vector<std::unique_ptr<cJQString>> texts;
};

// Records the manager's posted notices.
class cNotices final : public cIJQValueMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }
  bool DoMessage(cJQValueMessage* m) override {
    got.push_back({m->mnType, uint32(m->mnWord1)});
    return true;
  }
  std::vector<std::pair<uint32, uint32>> got;
};

}  // namespace

TEST(ToolTipPlace, EveryPlacementBitAndTheDefault) {
  const cJQRect a{100, 50, 140, 70};
  struct sCase {
    uint32 flags;
    sint32 x, y;
  } cases[] = {
      {0, 100 + (40 - 30) / 2, 72},               // none: below, centred
      {kTipAtPoint | kTipLeft, 100, 50},          // the first bit in table order decides
      {kTipLeft, 68, 50},                         {kTipLeftCentred, 68, 55},
      {kTipLeftBottom, 68, 60},                   {kTipRight, 142, 50},
      {kTipRightCentred, 142, 55},                {kTipRightBottom, 142, 60},
      {kTipAbove, 100, 38},                       {kTipAboveCentred, 105, 38},
      {kTipAboveRight, 110, 38},                  {kTipBelow, 100, 72},
      {kTipBelowCentred | kTipBelowRight, 105, 72}, {kTipBelowRight, 110, 72},
  };
  for (const sCase& c : cases) {
    const cJQRect r = JQToolTipPlace(c.flags, a, 30, 10);
    EXPECT_EQ(r, (cJQRect{c.x, c.y, c.x + 30, c.y + 10})) << std::hex << c.flags;
  }
}

TEST_F(ToolTip, IdsHideMessagesAndPacing) {
  ASSERT_NE(Window(), nullptr);
  EXPECT_FALSE(Window()->IsVisible());
  cNotices notices;
  valueServer->AddListener(&notices, kToolTipShown);
  valueServer->AddListener(&notices, kToolTipHidden);

  // No delay, no time-out: shown at once and kept.
  sJQToolTipRequest first = Request("Save", kTipNoDelay | kTipNoTimeout, {10, 10, 30, 20});
  Send(kToolTipShow, JQValueWord(&first));
  EXPECT_EQ(first.tipId, 1u);
  EXPECT_TRUE(tips->IsShown());
  EXPECT_TRUE(Window()->IsVisible());
  EXPECT_FALSE(tips->IsTimerActive());
  for (int i = 0; i < 5; ++i) tips->Tick();
  EXPECT_TRUE(tips->IsShown());

  // A second request hides the first; its id is the next one.
  sJQToolTipRequest second = Request("Open", kTipNoDelay | kTipNoTimeout, {10, 10, 30, 20});
  Send(kToolTipShow, JQValueWord(&second));
  EXPECT_EQ(second.tipId, 2u);
  EXPECT_EQ(tips->GetCurrentId(), 2u);
  // An old id hides nothing by id, but the hide-any message hides the newer tip.
  Send(kToolTipHideId, 1);
  EXPECT_TRUE(tips->IsShown());
  Send(kToolTipHide, 1);
  EXPECT_FALSE(tips->IsShown());
  EXPECT_FALSE(Window()->IsVisible());

  // With delay and time-out: shown at the first tick, hidden at the third.
  sJQToolTipRequest paced = Request("Paced", 0, {10, 10, 30, 20});
  Send(kToolTipShow, JQValueWord(&paced));
  EXPECT_FALSE(tips->IsShown());
  EXPECT_TRUE(tips->IsTimerActive());
  tips->Tick();
  EXPECT_TRUE(tips->IsShown());
  tips->Tick();
  EXPECT_TRUE(tips->IsShown());
  tips->Tick();
  EXPECT_FALSE(tips->IsShown());
  EXPECT_FALSE(tips->IsTimerActive());
  valueServer->ProcessQueued(0);
  EXPECT_EQ(notices.got, (std::vector<std::pair<uint32, uint32>>{{kToolTipShown, 3}, {kToolTipHidden, 3}}));
  // Without delay but with time-out: hidden at the third tick too.
  sJQToolTipRequest quick = Request("Quick", kTipNoDelay, {10, 10, 30, 20});
  Send(kToolTipShow, JQValueWord(&quick));
  EXPECT_TRUE(tips->IsShown());
  tips->Tick();
  tips->Tick();
  EXPECT_TRUE(tips->IsShown());
  tips->Tick();
  EXPECT_FALSE(tips->IsShown());
  valueServer->RemoveListener(&notices, kToolTipShown);
  valueServer->RemoveListener(&notices, kToolTipHidden);

  // A tick the timer posted before a new request restarted it belongs to the
  // old pacing: the new tip still waits its whole delay (and time-out).
  sJQToolTipRequest early = Request("Early", 0, {10, 10, 30, 20});
  Send(kToolTipShow, JQValueWord(&early));
  const cJQValueMessage stale(kToolTipTick, JQValueWord(tips->GetPacing()));
  valueServer->Post(&stale, false);
  sJQToolTipRequest late = Request("Late", 0, {10, 10, 30, 20});
  cJQValueMessage show(kToolTipShow, JQValueWord(&late));
  valueServer->Send(&show);
  valueServer->ProcessQueued(0);
  EXPECT_FALSE(tips->IsShown());
  EXPECT_EQ(tips->GetTickCount(), 0);
  const cJQValueMessage due(kToolTipTick, JQValueWord(tips->GetPacing()));
  valueServer->Post(&due, false);
  valueServer->ProcessQueued(0);
  EXPECT_TRUE(tips->IsShown());
  EXPECT_EQ(tips->GetCurrentId(), late.tipId);
  Send(kToolTipHide, 0);

  // A request without text empties the tip's caption.
  sJQToolTipRequest empty = Request("", kTipNoDelay | kTipNoTimeout, {10, 10, 30, 20});
  empty.text = nullptr;
  Send(kToolTipShow, JQValueWord(&empty));
  EXPECT_TRUE(Window()->GetCaption().IsEmpty());
  EXPECT_FALSE(Window()->Render());
}

TEST_F(ToolTip, BoxSizePlacementInsideTheScreenAndPixels) {
  const sint32 line = font->GetLineAdvance();
  cJQWinToolTipWin* win = Window();
  ASSERT_NE(win, nullptr);
  // Two lines: as wide as the longer line plus twice the margin.
  sJQToolTipRequest two = Request("ab\nlonger line", kTipNoDelay | kTipNoTimeout | kTipBelow, {20, 30, 60, 40});
  Send(kToolTipShow, JQValueWord(&two));
  cJQDrawRect m{0, 0, 0, 0};
  const cJQWString units = JQToUTF16(cJQString("longer line"));
  font->SetTextEncoding(kJQEncodingUTF16);
  const sint32 widest = font->MeasureText(units.data(), sint32(units.size()));
  (void)m;
  EXPECT_EQ(win->GetBox(), (cJQRect{0, 0, widest + 8, 2 * line + 4}));
  EXPECT_EQ(win->GetAreaRef(), (cJQRect{20, 42, 20 + widest + 8, 42 + 2 * line + 4}));

  // Drawn last, over the other windows: border, background and text inside.
  cJQRefPtr<cLogWin> cover(new cLogWin(3, {0, 0, 160, 120}));
  cover->SetFillColor(0, 0, 0);
  ASSERT_TRUE(main->AddChild(cover));
  Frame();
  const cJQRect& at = win->GetAreaRef();
  EXPECT_EQ(InkBox(0, {0, 0, 160, 120}), at);
  EXPECT_EQ(At(at.left, at.top + 3), 0x0000FFu);
  EXPECT_EQ(At(at.right - 1, at.bottom - 2), 0x0000FFu);
  EXPECT_EQ(At(at.left + 1, at.top + 1), 0xFFFFE0u);
  const cJQRect ink = InkBox(0xFFFFE0, {at.left + 1, at.top + 1, at.right - 1, at.bottom - 1});
  EXPECT_NE(ink.left, INT_MAX);  // the text

  // Above an anchor at the top of the screen: pushed down to y = 2; at the
  // right edge: pulled in to 2 pixels from it.
  sJQToolTipRequest top = Request("Top", kTipNoDelay | kTipNoTimeout | kTipAbove, {150, 0, 160, 5});
  Send(kToolTipShow, JQValueWord(&top));
  EXPECT_EQ(win->GetTop(), 2);
  EXPECT_EQ(win->GetRight(), 158);
}

TEST_F(ToolTip, AButtonShowsItsTipOnEnterAndHidesItOnExit) {
  cJQRefPtr<cJQWinBtn> b(new cJQWinBtn());
  b->SetStyle(kBtnAutoSize, false);
  b->SetArea(40, 40, 80, 60);
  ASSERT_TRUE(main->AddChild(b));
  b->SetTipText(cJQString("Undo the last change"));
  EXPECT_TRUE(b->HasStyle(kBtnTips));
  Move(50, 50);
  Deliver();
  EXPECT_TRUE(tips->IsShown());
  EXPECT_EQ(b->GetTipId(), tips->GetCurrentId());
  EXPECT_STREQ(Window()->GetCaption().ToChar(), "Undo the last change");
  // Below, centred under the button's screen rectangle.
  EXPECT_EQ(Window()->GetTop(), 62);
  Move(5, 5);
  Deliver();
  EXPECT_FALSE(tips->IsShown());
  // Without fill the button neither highlights nor asks for a tip.
  b->SetStyle(kBtnNoFill, true);
  Move(50, 50);
  Deliver();
  EXPECT_FALSE(tips->IsShown());
  EXPECT_FALSE(b->HasStyle(kBtnHighlighted));
}

TEST_F(ToolTip, ATipPushedOverItsButtonLeavesThePointerToTheButton) {
  // At the bottom of the screen the tip below the button is pulled up over it.
  cJQRefPtr<cJQWinBtn> b(new cJQWinBtn());
  b->SetStyle(kBtnAutoSize, false);
  b->SetArea(40, 96, 120, 118);
  ASSERT_TRUE(main->AddChild(b));
  b->SetTipText(cJQString("Delete"));
  Move(80, 100);
  Deliver();
  ASSERT_TRUE(Window()->IsVisible());
  ASSERT_GT(Window()->GetAreaRef().bottom, 110);
  ASSERT_LT(Window()->GetAreaRef().top, 110);
  // Moving on inside the button, over the tip: the pointer is still over the
  // button, its tip stays, and a press there presses the button.
  for (sint32 x : {81, 82, 83}) {
    Move(x, 110);
    Deliver();
    EXPECT_EQ(mgr->GetHoverWindow(), static_cast<cIJQWin*>(b.get())) << x;
    EXPECT_TRUE(tips->IsShown()) << x;
    EXPECT_TRUE(Window()->IsVisible()) << x;
  }
  Down(83, 110);
  Deliver();
  EXPECT_TRUE(b->HasStyle(kBtnPressed));
  EXPECT_FALSE(tips->IsShown());
  Up(83, 110);
  Deliver();
}

TEST_F(ToolTip, ATipWithoutTextShowsNothingOfTheTipBefore) {
  cJQRefPtr<cLogWin> cover(new cLogWin(3, {0, 0, 160, 120}));
  cover->SetFillColor(0, 0, 0);
  ASSERT_TRUE(main->AddChild(cover));
  sJQToolTipRequest save = Request("Save", kTipNoDelay | kTipNoTimeout, {20, 30, 60, 40});
  Send(kToolTipShow, JQValueWord(&save));
  Frame();
  ASSERT_NE(InkBox(0, {0, 0, 160, 120}).left, INT_MAX);  // the tip is on the screen
  struct sCase {
    bool noText;  // no text at all, else an empty one
  } cases[] = {{true}, {false}};
  for (const sCase& c : cases) {
    sJQToolTipRequest empty = Request("", kTipNoDelay | kTipNoTimeout, {80, 60, 100, 70});
    if (c.noText) empty.text = nullptr;
    Send(kToolTipShow, JQValueWord(&empty));
    EXPECT_TRUE(tips->IsShown()) << c.noText;
    Frame();
    // Not the picture of "Save", at its old place or anywhere else.
    EXPECT_EQ(InkBox(0, {0, 0, 160, 120}).left, INT_MAX) << c.noText;
  }
}

// ---- A model of the tip protocol, driven through the output window ----------------------------
//
// The model holds what the button and the manager are defined to do: which
// window the pointer is over, which tip is current, whether it is shown, its
// pacing (one tick every 750 ms of a clock the test advances, crossing the
// 32-bit wrap), its caption and where it lies. Seeded random steps move the
// pointer onto, within, off and between buttons with and without tips, press,
// type and turn the wheel, let time pass, and hide, disable, move, resize,
// retext, destroy and recreate the tips' owners; after every step the real
// manager and window must agree with the model.

namespace {

constexpr sint32 kModelMarginX = 4, kModelMarginY = 2;
constexpr uint32 kModelPeriod = 750;
constexpr uint32 kNone = 0xFFFFFFFF;

struct sPoint {
  sint32 x, y;
};
bool Inside(const cJQRect& r, sPoint p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The box of a tip of w x h for the placement flags, as the placement table has it.
cJQRect ModelPlace(uint32 flags, const cJQRect& a, sint32 w, sint32 h) {
  const uint32 order[] = {0x10000,  0x20000,   0x40000,   0x80000,   0x100000,  0x200000, 0x400000,
                          0x800000, 0x1000000, 0x2000000, 0x4000000, 0x8000000, 0x10000000};
  uint32 bit = 0x8000000;
  for (uint32 b : order)
    if (flags & b) {
      bit = b;
      break;
    }
  const sint32 cx = a.left + (a.right - a.left - w) / 2, cy = a.top + (a.bottom - a.top - h) / 2;
  const sint32 left = a.left - w - 2, right = a.right + 2, above = a.top - h - 2, below = a.bottom + 2;
  sint32 x = 0, y = 0;
  switch (bit) {
    case 0x10000: x = a.left, y = a.top; break;
    case 0x20000: x = left, y = a.top; break;
    case 0x40000: x = left, y = cy; break;
    case 0x80000: x = left, y = a.bottom - h; break;
    case 0x100000: x = right, y = a.top; break;
    case 0x200000: x = right, y = cy; break;
    case 0x400000: x = right, y = a.bottom - h; break;
    case 0x800000: x = a.left, y = above; break;
    case 0x1000000: x = cx, y = above; break;
    case 0x2000000: x = a.right - w, y = above; break;
    case 0x4000000: x = a.left, y = below; break;
    case 0x8000000: x = cx, y = below; break;
    default: x = a.right - w, y = below; break;
  }
  return {x, y, x + w, y + h};
}

class ToolTipModel : public testing::Test, protected cUIControlsStack {
 protected:
  struct sOwner {
    cJQRefPtr<cJQWinBtn> win;
    std::string text;
    bool noFill = false, noDelay = true, noTimeout = true, visible = true, enabled = true;
    uint32 flags = 0;
    cJQRect area;
    uint32 back = 0, border = 0;
  };
  struct sTip {
    uint32 current = kNone, counter = 0;
    bool shown = false, timer = false;
    sint32 ticks = 0;
    uint32 due = 0;
    std::string caption;
    cJQRect anchor;
    uint32 placement = 0, back = 0, border = 0;
  };

  void Begin(sint32 w, sint32 h) {
    StartControls(w, h);
    if (HasFatalFailure()) return;
    width = w;
    height = h;
    font = UseFont(10);
    ASSERT_NE(font, nullptr);
    tips = new cJQWinToolTipMgr();
    tips->AddRef();
    ASSERT_TRUE(tips->Start(font, kModelMarginX, kModelMarginY));
    Deliver();
    owners.clear();
    tip = sTip();
    hover = -1;
    pointer = {-1, -1};
  }
  void End() {
    if (tips) {
      tips->Stop();
      tips->Release();
      tips = nullptr;
    }
    // The owners' references go before the window manager they point to.
    owners.clear();
    StopControls();
    main = nullptr;
  }
  void TearDown() override {
    if (tips || main) End();
  }
  cJQWinToolTipWin* Window() { return static_cast<cJQWinToolTipWin*>(main->FindChildByID(kToolTipWinID)); }

  // -- The model ------------------------------------------------------------------------------
  void ModelHide() {
    tip.current = kNone;
    tip.shown = false;
    tip.timer = false;
  }
  void ModelShow(const sOwner& o) {
    if (o.text.empty()) return;
    ModelHide();
    tip.current = ++tip.counter;
    tip.caption = Shortened(o.text);
    const cJQRect& a = o.area;
    tip.anchor = o.flags & kTipAtPoint ? cJQRect{a.left, a.top, a.left, a.top} : a;
    const uint32 flags = o.flags | (o.noDelay ? kTipNoDelay : 0u) | (o.noTimeout ? kTipNoTimeout : 0u);
    tip.placement = flags < 0x10000 ? flags | 0x8000000 : flags;
    tip.back = o.back;
    tip.border = o.border;
    if (flags & kTipNoDelay) tip.shown = true;
    if (flags & kTipNoTimeout) {
      tip.shown = true;
      return;
    }
    tip.ticks = 0;
    tip.timer = true;
    tip.due = now + kModelPeriod;
  }
  // The text cut to 256 pixels with an ellipsis when its widest line is wider.
  std::string Shortened(const std::string& text) {
    sint32 widest = 0;
    for (const std::string& line : Lines(text)) widest = std::max(widest, nJQWinText::Width(font, line.c_str()));
    if (widest <= 256) return text;
    const sint32 room = 256 - nJQWinText::Width(font, "...");
    size_t keep = 0;
    while (keep < text.size() && nJQWinText::Width(font, text.substr(0, keep + 1).c_str()) <= room) ++keep;
    return text.substr(0, keep) + "...";
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
      const size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) return lines;
      start = end + 1;
    }
  }
  // The topmost shown owner under the point (disabled ones take moves too), or -1.
  int OwnerAt(sPoint p) {
    for (int k : order)
      if (owners[size_t(k)].win && owners[size_t(k)].visible && Inside(owners[size_t(k)].area, p)) return k;
    return -1;
  }
  void ModelHover(int next) {
    if (next == hover) return;
    if (hover >= 0) ModelHide();  // the exit's hide request
    hover = next;
    if (next >= 0 && !owners[size_t(next)].noFill) ModelShow(owners[size_t(next)]);
  }
  void ModelAdvance(uint32 ms) {
    const uint32 end = now + ms;
    while (tip.timer && sint32(end - tip.due) >= 0) {
      ++tip.ticks;
      if (tip.shown) {
        if (tip.ticks >= 3) ModelHide();
      } else if (tip.ticks >= 1 && tip.current != kNone) {
        tip.shown = true;
      }
      tips->Tick();  // the tick the timer posts when it is due
      Deliver();
      tip.due += kModelPeriod;
    }
    now = end;
  }

  // -- Checks ---------------------------------------------------------------------------------
  void Check(bool pixels) {
    ASSERT_EQ(tips->IsShown(), tip.shown);
    ASSERT_EQ(tips->GetCurrentId(), tip.current);
    ASSERT_EQ(tips->IsTimerActive(), tip.timer);
    cJQWinToolTipWin* win = Window();
    ASSERT_NE(win, nullptr);
    ASSERT_EQ(win->IsVisible(), tip.shown);
    ASSERT_EQ(main->GetChildCount(), uint32(std::count_if(owners.begin(), owners.end(),
                                                          [](const sOwner& o) { return bool(o.win); }) + 1));
    if (!tip.shown) return;
    ASSERT_EQ(win->GetCaption().StdString(), tip.caption);
    const std::vector<std::string> lines = Lines(tip.caption);
    sint32 widest = 0;
    for (const std::string& line : lines) widest = std::max(widest, nJQWinText::Width(font, line.c_str()));
    const sint32 w = std::min(widest + 2 * kModelMarginX, 256);
    const sint32 h = std::min(sint32(lines.size()) * font->GetLineAdvance() + 2 * kModelMarginY, 64);
    const cJQRect placed = ModelPlace(tip.placement, tip.anchor, w, h);
    sint32 x = placed.left, y = placed.top;
    if (x + w > width - 2) x = width - 2 - w;
    if (y + h > height - 2) y = height - 2 - h;
    x = std::max(x, 2);
    y = std::max(y, 2);
    ASSERT_EQ(win->GetAreaRef(), (cJQRect{x, y, x + w, y + h}));
    if (!pixels) return;
    // The tip is drawn over everything: its border and background where the layout puts them.
    Frame();
    const sint32 right = std::min(x + w, width) - 1, bottom = std::min(y + h, height) - 1;
    ASSERT_EQ(At(x, (y + bottom) / 2) & 0xFFFFFF, tip.border);
    ASSERT_EQ(At((x + right) / 2, y) & 0xFFFFFF, tip.border);
    if (x + w <= width && y + h <= height) {
      ASSERT_EQ(At(x + w - 1, y + h - 1) & 0xFFFFFF, tip.border);
    }
    ASSERT_EQ(At(x + 1, y + 1) & 0xFFFFFF, tip.back);
  }

  // -- Steps ----------------------------------------------------------------------------------
  void AddOwner(std::mt19937& rng) {
    static const char* const texts[] = {
        "", "Save", "Open the floor patterns", "a\nb", "Line one\nLine two\nLine three", "1\n2\n3\n4\n5\n6\n7",
        "Wide wide wide wide wide wide wide wide wide wide wide wide wide wide wide wide wide wide wide wide end"};
    static const uint32 placements[] = {0,        kTipAtPoint, kTipLeft,         kTipLeftCentred, kTipLeftBottom,
                                        kTipRight, kTipRightCentred, kTipRightBottom, kTipAbove, kTipAboveCentred,
                                        kTipAboveRight, kTipBelow, kTipBelowRight};
    sOwner o;
    o.win = new cJQWinBtn();
    o.win->SetStyle(kBtnAutoSize, false);
    const sint32 w = 1 + sint32(rng() % uint32(std::max(2, width / 2))), h = 1 + sint32(rng() % uint32(std::max(2, height / 3)));
    // Often flush with an edge or a corner of the screen.
    sint32 x = sint32(rng() % uint32(width - std::min(w, width - 1))), y = sint32(rng() % uint32(height - std::min(h, height - 1)));
    if (rng() % 3 == 0) x = rng() % 2 ? 0 : width - w;
    if (rng() % 3 == 0) y = rng() % 2 ? 0 : height - h;
    o.area = {x, y, x + w, y + h};
    o.win->SetArea(o.area.left, o.area.top, o.area.right, o.area.bottom);
    ASSERT_TRUE(main->AddChild(o.win.get()));
    if (rng() % 5 != 0) {
      o.text = texts[rng() % std::size(texts)];
      if (!o.text.empty() && rng() % 8 == 0) o.text = std::string(2000, 'w');
      o.win->SetTipText(cJQString(o.text.c_str()));
    }
    o.noFill = rng() % 10 == 0;
    o.win->SetStyle(kBtnNoFill, o.noFill);
    o.noDelay = rng() % 2;
    o.noTimeout = rng() % 2;
    o.win->SetStyle(kBtnTipNoDelay, o.noDelay);
    o.win->SetStyle(kBtnTipNoTimeout, o.noTimeout);
    o.flags = placements[rng() % std::size(placements)];
    o.win->SetTipFlags(o.flags);
    o.back = 0xF00000u | (0x40u + rng() % 0x80u) * 0x0101u;
    o.border = 0x0000FFu | ((rng() % 0x80) << 8);
    o.win->SetTipColor(1, uint8(o.back >> 16), uint8(o.back >> 8), uint8(o.back));
    o.win->SetTipColor(2, uint8(o.border >> 16), uint8(o.border >> 8), uint8(o.border));
    owners.push_back(std::move(o));
    order.insert(order.begin(), int(owners.size()) - 1);  // added in front
  }
  sPoint SomePoint(std::mt19937& rng) {
    std::vector<int> live;
    for (size_t k = 0; k < owners.size(); ++k)
      if (owners[k].win && owners[k].visible) live.push_back(int(k));
    if (!live.empty() && rng() % 3 != 0) {
      const cJQRect& a = owners[size_t(live[rng() % live.size()])].area;
      return {a.left + sint32(rng() % uint32(std::max(1, a.Width()))), a.top + sint32(rng() % uint32(std::max(1, a.Height())))};
    }
    return {sint32(rng() % uint32(width)), sint32(rng() % uint32(height))};
  }
  void Step(std::mt19937& rng) {
    const int owner = hover >= 0 ? hover : (owners.empty() ? -1 : int(rng() % owners.size()));
    sOwner* o = owner >= 0 && owners[size_t(owner)].win ? &owners[size_t(owner)] : nullptr;
    const uint32 pick = rng() % 16;
    journal.push_back(std::to_string(pick) + " owner " + std::to_string(owner) + " hover " + std::to_string(hover) +
                      " at " + std::to_string(pointer.x) + "," + std::to_string(pointer.y));
    switch (pick) {
      case 0: case 1: case 2: case 3: case 4: {  // the pointer moves
        pointer = SomePoint(rng);
        Move(pointer.x, pointer.y);
        Deliver();
        ModelHover(OwnerAt(pointer));
        break;
      }
      case 5: case 6: case 7: {  // time passes, in frame steps or long waits
        static const uint32 steps[] = {1, 16, 50, 749, 750, 751, 1500, 2249, 2251, 5000};
        ModelAdvance(steps[rng() % std::size(steps)]);
        break;
      }
      case 8:  // a click where the pointer is
      case 9: {  // a key, and the wheel where the pointer is
        if (pointer.x < 0) break;
        if (pick == 8) {
          Click(pointer.x, pointer.y);
        } else {
          Push(nJQWin::WM_KEYDOWN, 'A', 0);
          Push(nJQWin::WM_KEYUP, 'A', 0xC0000001);
          Wheel(pointer.x, pointer.y, 120);
        }
        Deliver();
        // Presses and the wheel go to the enabled window under the pointer,
        // which becomes the hover window; a press on a button hides the tip
        // and brings the button to the front.
        const int at = OwnerAt(pointer);
        const int target = at >= 0 && owners[size_t(at)].enabled ? at : -1;
        ModelHover(target);
        if (pick == 8 && target >= 0) {
          ModelHide();
          order.erase(std::find(order.begin(), order.end(), target));
          order.insert(order.begin(), target);
        }
        break;
      }
      case 10:  // the owner hides or shows again
        if (!o) break;
        o->visible = !o->visible;
        o->visible ? o->win->Show() : o->win->Hide();
        Deliver();
        if (!o->visible && hover == owner) {
          ModelHide();  // the hover is cleared: the exit's hide request
          hover = -2;
        }
        break;
      case 11:  // the owner is disabled or enabled
        if (!o) break;
        o->enabled = !o->enabled;
        o->win->SetFlag(winflag_enabled, o->enabled);
        Deliver();
        break;
      case 12: {  // the owner moves or changes its size
        if (!o) break;
        const sint32 dx = sint32(rng() % 21) - 10, dy = sint32(rng() % 21) - 10;
        o->area = rng() % 2 ? cJQRect{o->area.left + dx, o->area.top + dy, o->area.right + dx, o->area.bottom + dy}
                            : cJQRect{o->area.left, o->area.top, o->area.left + std::max(1, o->area.Width() + dx),
                                      o->area.top + std::max(1, o->area.Height() + dy)};
        o->win->SetArea(o->area.left, o->area.top, o->area.right, o->area.bottom);
        Deliver();
        break;
      }
      case 13: {  // the tip text changes (a shown tip keeps its text)
        if (!o) break;
        static const char* const texts[] = {"", "Changed", "Two\nlines"};
        o->text = texts[rng() % std::size(texts)];
        o->win->SetTipText(cJQString(o->text.c_str()));
        Deliver();
        break;
      }
      case 14:  // the owner is destroyed: its hide request hides whatever tip is up
        if (!o) break;
        main->RemoveChild(o->win.get());
        o->win->Destroy();
        o->win.Clear();
        order.erase(std::find(order.begin(), order.end(), owner));
        Deliver();
        ModelHide();
        if (hover == owner) hover = -2;
        break;
      default:
        AddOwner(rng);
        Deliver();
        break;
    }
  }

  sint32 width = 0, height = 0;
  std::vector<std::string> journal;  // the steps taken, for a failure's message
  cIJQFont* font = nullptr;
  cJQWinToolTipMgr* tips = nullptr;
  std::vector<sOwner> owners;
  std::vector<int> order;  // owners, front first
  sTip tip;
  int hover = -1;  // -1 the main window, -2 none yet
  sPoint pointer{-1, -1};
  uint32 now = 0;
};

}  // namespace

TEST_F(ToolTipModel, RandomInputAndTimeAgreeWithTheModel) {
  const struct {
    sint32 w, h;
  } sizes[] = {{24, 18}, {160, 120}, {640, 480}};
  for (const auto& size : sizes) {
    for (uint32 seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " seed " << seed);
      Begin(size.w, size.h);
      if (HasFatalFailure()) return;
      std::mt19937 rng(seed * 7919u + uint32(size.w));
      now = 0xFFFFFFFFu - 4000u;  // the clock wraps during the run
      order.clear();
      for (int k = 0; k < 4; ++k) AddOwner(rng);
      Deliver();
      for (int step = 0; step < 200; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        Step(rng);
        Check(step % 17 == 0);
        if (HasFatalFailure()) {
          int real = -3;
          for (size_t k = 0; k < owners.size(); ++k)
            if (owners[k].win && mgr->GetHoverWindow() == static_cast<cIJQWin*>(owners[k].win.get())) real = int(k);
          if (mgr->GetHoverWindow() == main) real = -1;
          ADD_FAILURE() << "after: model hover " << hover << " real " << real << " at " << pointer.x << "," << pointer.y;
          for (size_t k = journal.size() > 6 ? journal.size() - 6 : 0; k < journal.size(); ++k)
            ADD_FAILURE() << journal[k];
          return;
        }
      }
      End();
    }
  }
}
