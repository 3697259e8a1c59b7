// Tooltips: the placement table, the manager's ids, hide messages and pacing
// (ticks given by the test instead of the 750 ms timer), the rendered box and
// its place on the screen read back from the headless device, and a button
// asking for its tip when the pointer enters it.
#include <gtest/gtest.h>

#include <memory>

#include "framework/core/JQText.h"

#include "ui/controls/JQWinBtn.h"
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
