// The tool's tooltip manager on the UI test stack: with a recording balloon,
// the request's text split into title and body, the placement, the handled
// flag and the pacing of its two timers (fired by hand, as the callback
// thread does when they are due); and a button's tip end to end in the real
// balloon, read back from a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "app/KVToolTipMgr.h"
#include "app/screens/KVToolTipWindow.h"
#include "app/tests/app_console_stack.h"
#include "draw2d/JQDrawSurface.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinCtrlMgr.h"
#include "ui/controls/JQWinToolTip.h"

using namespace nAppConsoleTest;

namespace {

// The balloon, recording what the manager gives it.
class cRecordingBalloon final : public cKVToolTipWindow {
 public:
  void SetTitle(const cIJQString& text) override {
    calls.push_back("title:" + cJQString(text).StdString());
    cKVToolTipWindow::SetTitle(text);
  }
  void SetBody(const cIJQString& text) override {
    calls.push_back("body:" + cJQString(text).StdString());
    cKVToolTipWindow::SetBody(text);
  }
  void SetTitleFont(uint32 id) override {
    calls.push_back("titlefont:" + std::to_string(id));
    cKVToolTipWindow::SetTitleFont(id);
  }
  void SetTextFont(uint32 id) override {
    calls.push_back("textfont:" + std::to_string(id));
    cKVToolTipWindow::SetTextFont(id);
  }
  void SetAnchor(const cKVPoint& point) override {
    anchor = point;
    cKVToolTipWindow::SetAnchor(point);
  }
  void SetOffsets(const cJQRect& offsets) override {
    offsetRect = offsets;
    cKVToolTipWindow::SetOffsets(offsets);
  }
  using cKVToolTipWindow::SetArea;
  void SetArea(const cJQRect& area) override {
    allowed = area;
    cKVToolTipWindow::SetArea(area);
  }
  std::vector<std::string> calls;
  cKVPoint anchor;
  cJQRect offsetRect, allowed;
};

class cBalloonClasses : public cJQCOMDirector {
 public:
  explicit cBalloonClasses(bool recording) {
    if (recording)
      RegisterClass(kCLSIDKVToolTipWindow, [] { return static_cast<cIJQUnknown*>(static_cast<cIJQWin*>(new cRecordingBalloon())); });
    else
      RegisterClass(kCLSIDKVToolTipWindow, &KVNewToolTipWindow);
    RegisterClass(kCLSIDKVToolTipBackground, &NewBackground);
  }
  // The balloon's background: an opaque picture of one colour.
  static cIJQUnknown* NewBackground() {
    auto* surface = new cJQDrawSurface();  // count 0: the object factory takes the first reference
    surface->Create(80, 80, kPixelFormatA8R8G8B8, 32);
    for (sint32 y = 0; y < 80; ++y)
      for (sint32 x = 0; x < 80; ++x) surface->SetPixel(x, y, 0xFF3060C0u);
    return static_cast<cIJQDrawSurface*>(surface);
  }
  uint32 GetDirectorId() override { return 0x7E571100; }
};

class ToolTipManager : public testing::Test, protected cConsoleStack {
 protected:
  void Make(bool recording) {
    classes = std::make_unique<cBalloonClasses>(recording);
    StartConsoleStack(classes.get(), false);
    if (HasFatalFailure()) return;
    manager.Attach(static_cast<cKVToolTipMgr*>(static_cast<cIJQSystemService*>(KVNewToolTipMgr())));
    ASSERT_TRUE(manager->Init());
    ASSERT_NE(manager->GetTipWindow(), nullptr);
  }
  void SetUp() override { Make(true); }
  void TearDown() override {
    if (manager) manager->Shutdown();
    manager.Clear();
    StopConsoleStack();
  }
  cRecordingBalloon* Balloon() { return dynamic_cast<cRecordingBalloon*>(manager->GetTipWindow()->GetWindow()); }
  cIJQWin* TipWin() { return manager->GetTipWindow()->GetWindow(); }
  bool SendValue(uint32 type, JQValueWord word = 0) {
    cJQValueMessage message(type, word);
    return manager->DoMessage(&message);
  }
  bool Show(sJQToolTipRequest& request) { return SendValue(kMsgToolTipShow, JQValueWord(&request)); }
  // A timer's callback as the callback thread runs it, then the posted message delivered.
  void Fire(uintptr_t gate) {
    cKVToolTipMgr::FireTimer(gate);
    Tick();
  }

  std::unique_ptr<cBalloonClasses> classes;
  cJQRefPtr<cKVToolTipMgr> manager;
};

}  // namespace

TEST_F(ToolTipManager, TheTextSplitsAtTheFirstBarIntoTitleAndBody) {
  EXPECT_EQ(TipWin()->GetParent(), main);
  EXPECT_FALSE(TipWin()->IsVisible());
  const struct {
    const char* text;
    const char* title;
    const char* body;
  } cases[] = {
      {"Floors|Patterns for the floors.", "Floors", "Patterns for the floors."},
      {"Only a title", "Only a title", ""},
      {"A|B|C", "A", "B"},
      {"|Body only", "", "Body only"},
  };
  for (const auto& c : cases) {
    cJQString text(c.text);
    sJQToolTipRequest request;
    request.text = &text;
    request.anchorLeft = 100;
    request.anchorTop = 40;
    request.anchorRight = 140;
    request.anchorBottom = 60;
    Balloon()->calls.clear();
    EXPECT_TRUE(Show(request));
    EXPECT_EQ(request.tipId, 1u) << "the handled flag";
    EXPECT_EQ(Balloon()->calls,
              (std::vector<std::string>{"textfont:" + std::to_string(kKVToolTipTextFont),
                                        "titlefont:" + std::to_string(kKVToolTipTitleFont),
                                        std::string("title:") + c.title, std::string("body:") + c.body}))
        << c.text;
  }
  EXPECT_EQ(Balloon()->anchor, (cKVPoint{120, 50}));
  EXPECT_EQ(Balloon()->offsetRect, (cJQRect{-8, -8, 8, 8}));
  EXPECT_EQ(Balloon()->allowed, (cJQRect{16, 16, 640 - 16, 480 - 16}));
}

TEST_F(ToolTipManager, ShownOnTheFirstFastTickAndHiddenByTheTimeoutUnlessAskedNotTo) {
  EXPECT_EQ(manager->GetTickPeriod(), kKVToolTipTickPeriod);
  cJQString text("Walls|Patterns for the walls.");
  for (uint32 flags : {0u, uint32(kTipNoTimeout)}) {
    sJQToolTipRequest request;
    request.text = &text;
    request.flags = flags;
    ASSERT_TRUE(Show(request));
    EXPECT_TRUE(manager->IsShowing());
    EXPECT_FALSE(TipWin()->IsVisible()) << "not before the tick";
    EXPECT_TRUE(manager->IsTickTimerActive());
    EXPECT_EQ(manager->GetTickPeriod(), kKVToolTipShownTickPeriod);
    EXPECT_EQ(manager->IsTimeoutTimerActive(), flags == 0);
    Fire(manager->GetTickGate());
    EXPECT_TRUE(TipWin()->IsVisible()) << flags;
    Fire(manager->GetTickGate());
    EXPECT_TRUE(TipWin()->IsVisible()) << "further ticks keep it";
    if (flags == 0) {
      Fire(manager->GetTimeoutGate());
      EXPECT_FALSE(TipWin()->IsVisible());
      EXPECT_FALSE(manager->IsShowing());
      EXPECT_FALSE(manager->IsTickTimerActive());
      // A tick still queued after the hide shows nothing.
      Fire(manager->GetTickGate());
      EXPECT_FALSE(TipWin()->IsVisible());
    } else {
      EXPECT_TRUE(SendValue(kMsgToolTipHide));
      EXPECT_FALSE(TipWin()->IsVisible());
      EXPECT_FALSE(manager->IsTickTimerActive());
    }
  }
}

TEST_F(ToolTipManager, BadRequestsAndHidesChangeNothing) {
  // A request without text (or with an empty one) changes nothing and still answers true.
  Balloon()->calls.clear();
  sJQToolTipRequest none;
  EXPECT_TRUE(Show(none));
  cJQString empty("");
  sJQToolTipRequest blank;
  blank.text = &empty;
  EXPECT_TRUE(Show(blank));
  EXPECT_TRUE(SendValue(kMsgToolTipShow, 0));
  EXPECT_EQ(none.tipId, 0u);
  EXPECT_FALSE(manager->IsShowing());
  EXPECT_FALSE(manager->IsTickTimerActive());
  EXPECT_TRUE(Balloon()->calls.empty());
  // A hide while nothing shows.
  EXPECT_TRUE(SendValue(kMsgToolTipHide));
  EXPECT_TRUE(SendValue(kMsgToolTipTimeout));
  EXPECT_FALSE(TipWin()->IsVisible());
  // Listened to, not handled.
  EXPECT_FALSE(SendValue(kMsgToolTipOther5));
  EXPECT_FALSE(SendValue(kMsgToolTipOther6));
}

TEST_F(ToolTipManager, ShutdownClosesTheTimersSoNothingIsPostedAfterIt) {
  cJQString text("Roofs");
  sJQToolTipRequest request;
  request.text = &text;
  ASSERT_TRUE(Show(request));
  const uintptr_t tick = manager->GetTickGate(), timeout = manager->GetTimeoutGate();
  cIJQWin* tip = TipWin();
  ASSERT_TRUE(manager->Shutdown());
  EXPECT_FALSE(main->IsChild(tip));
  EXPECT_EQ(manager->GetTipWindow(), nullptr);
  const uint32 queued = valueServer->GetQueueSize();
  cKVToolTipMgr::FireTimer(tick);
  cKVToolTipMgr::FireTimer(timeout);
  EXPECT_EQ(valueServer->GetQueueSize(), queued);
  // Initialised again it works as before, with new gates.
  ASSERT_TRUE(manager->Init());
  EXPECT_NE(manager->GetTickGate(), tick);
  ASSERT_TRUE(Show(request));
  Fire(manager->GetTickGate());
  EXPECT_TRUE(TipWin()->IsVisible());
}

class ToolTipManagerRealBalloon : public ToolTipManager {
 protected:
  void SetUp() override { Make(false); }
};

TEST_F(ToolTipManagerRealBalloon, AButtonsTipIsDrawnInTheBalloonAndGoesWithThePointer) {
  cIJQFont* font = UseFont(12);
  ASSERT_NE(font, nullptr);
  ctrl->SetFont(kKVToolTipTitleFont, font);
  ctrl->SetFont(kKVToolTipTextFont, font);
  cJQRefPtr<cJQWinBtn> button(new cJQWinBtn());
  ASSERT_TRUE(main->AddChild(button.get()));
  button->SetArea(300, 200, 380, 230);
  button->SetTipText(cJQString("Floors|Patterns for the floors."));
  Frame();
  const std::vector<uint32> before = pixels;
  // The pointer comes over the button: its tip request reaches the manager.
  mgr->SetHoverWindow(button.get());
  EXPECT_TRUE(manager->IsShowing());
  Fire(manager->GetTickGate());
  auto* balloon = dynamic_cast<cKVToolTipWindow*>(TipWin());
  ASSERT_NE(balloon, nullptr);
  ASSERT_TRUE(TipWin()->IsVisible());
  cJQString title, body;
  balloon->GetTitle(title);
  balloon->GetBody(body);
  EXPECT_EQ(title.StdString(), "Floors");
  EXPECT_EQ(body.StdString(), "Patterns for the floors.");
  EXPECT_EQ(balloon->GetAnchor(), (cKVPoint{340, 215}));
  EXPECT_EQ(balloon->GetFrameImage(), manager->GetBackground());
  ASSERT_NE(balloon->GetFrameImage(), nullptr);
  Frame();
  const cJQRect box = balloon->GetBoxRect();
  ASSERT_GT(box.Width(), 0);
  sint32 changed = 0;
  for (sint32 y = box.top; y < box.bottom; ++y)
    for (sint32 x = box.left; x < box.right; ++x)
      if (At(x, y) != before[size_t(y) * frameWidth + size_t(x)]) ++changed;
  EXPECT_GT(changed, box.Width() * box.Height() / 2) << "the balloon is drawn";
  // The pointer leaves: the hide request hides it at once.
  mgr->SetHoverWindow(nullptr);
  EXPECT_FALSE(TipWin()->IsVisible());
  EXPECT_FALSE(manager->IsShowing());
  main->RemoveChild(button.get());
  button->Destroy();
}

// ---- A model of the manager, driven by random input and a controlled clock --------------------
//
// The model keeps what the manager and the balloon are defined to do: a
// button's show request splits its text at the first "|" into title and body,
// anchors the balloon at the button's centre and restarts the 50 ms tick and
// (unless the request asks for none) the 3 s time-out; a tick shows the
// balloon; a hide request or the time-out hides it. The balloon chooses its
// side of the anchor and places its box by the layout rules. The test's
// clock runs across its 32-bit wrap and fires the timers when they are due
// (their messages are delivered at once, as the callback thread posts them).

namespace {

struct sModelPoint {
  sint32 x, y;
};

class ToolTipManagerModel : public ToolTipManagerRealBalloon {
 protected:
  struct sOwner {
    cJQRefPtr<cJQWinBtn> win;
    std::string text;
    bool noTimeout = true, visible = true;
    cJQRect area;
  };
  struct sTimer {
    bool active = false;
    uint32 due = 0, period = 0;
  };

  void SetUp() override {
    ToolTipManagerRealBalloon::SetUp();
    if (HasFatalFailure()) return;
    font = UseFont(12);
    ASSERT_NE(font, nullptr);
    ctrl->SetFont(kKVToolTipTitleFont, font);
    ctrl->SetFont(kKVToolTipTextFont, font);
    balloon = dynamic_cast<cKVToolTipWindow*>(TipWin());
    ASSERT_NE(balloon, nullptr);
  }
  void TearDown() override {
    for (sOwner& o : owners)
      if (o.win) {
        main->RemoveChild(o.win.get());
        o.win->Destroy();
      }
    owners.clear();
    ToolTipManagerRealBalloon::TearDown();
  }

  // -- The model ------------------------------------------------------------------------------
  void ModelHide() {
    tick.active = timeout.active = false;
    showing = visible = false;
  }
  void ModelShow(const sOwner& o) {
    if (o.text.empty()) return;
    const size_t bar = o.text.find('|');
    title = o.text.substr(0, bar);
    body = bar == std::string::npos ? std::string() : o.text.substr(bar + 1);
    body = body.substr(0, body.find('|'));
    anchor = {(o.area.left + o.area.right) / 2, (o.area.top + o.area.bottom) / 2};
    tick = {true, now + kKVToolTipShownTickPeriod, kKVToolTipShownTickPeriod};
    timeout = {!o.noTimeout, now + kKVToolTipTimeoutPeriod, kKVToolTipTimeoutPeriod};
    showing = true;
    laidOut = false;
  }
  int OwnerAt(sModelPoint p) {
    for (size_t k = owners.size(); k-- > 0;) {
      const sOwner& o = owners[k];
      if (o.win && o.visible && p.x >= o.area.left && p.x < o.area.right && p.y >= o.area.top && p.y < o.area.bottom)
        return int(k);
    }
    return -1;
  }
  void ModelHover(int next) {
    if (next == hover) return;
    if (hover >= 0) ModelHide();
    hover = next;
    if (next >= 0) ModelShow(owners[size_t(next)]);
  }
  void Deliver(uint32 type) {
    cJQValueMessage message(type);
    ASSERT_TRUE(manager->DoMessage(&message));
    nUITest::cUIControlsStack::Deliver();
  }
  void Advance(uint32 ms) {
    const uint32 end = now + ms;
    for (;;) {
      sTimer* next = nullptr;
      for (sTimer* t : {&tick, &timeout})
        if (t->active && sint32(end - t->due) >= 0 && (!next || sint32(t->due - next->due) < 0)) next = t;
      if (!next) break;
      now = next->due;
      next->due += next->period;
      if (next == &tick) {
        if (showing) visible = laidOut = true;
        Deliver(kMsgToolTipTick);
      } else {
        ModelHide();
        Deliver(kMsgToolTipTimeout);
      }
    }
    now = end;
  }

  // -- Checks ---------------------------------------------------------------------------------
  void Check() {
    ASSERT_EQ(manager->IsShowing(), showing);
    ASSERT_EQ(TipWin()->IsVisible(), visible);
    ASSERT_EQ(manager->IsTickTimerActive(), tick.active);
    ASSERT_EQ(manager->IsTimeoutTimerActive(), timeout.active);
    ASSERT_EQ(main->GetChildCount(),
              uint32(std::count_if(owners.begin(), owners.end(), [](const sOwner& o) { return bool(o.win); }) + 1));
    if (!showing) return;
    cJQString t, b;
    balloon->GetTitle(t);
    balloon->GetBody(b);
    ASSERT_EQ(t.StdString(), title);
    ASSERT_EQ(b.StdString(), body);
    ASSERT_EQ(balloon->GetAnchor(), anchor);
    if (!laidOut) return;
    // The side and the box as the layout rules give them, for the box size laid out.
    const cJQRect area{16, 16, 640 - 16, 480 - 16};
    const sint32 cw = 16, ch = 16;
    const sint32 boxW = balloon->GetContentWidth() + 2 * 8, boxH = balloon->GetContentHeight() - 2 + 2 * 6;
    const sint32 dy = anchor.y - area.top, db = area.bottom - anchor.y;
    const sint32 dx = anchor.x - area.left, dr = area.right - anchor.x;
    uint8 side = kKVTipAbove;
    if (dx < cw && cw < dy && cw < db) side = kKVTipRight;
    else if (dr < cw && cw < dy && cw < db) side = kKVTipLeft;
    else if (boxH + 8 < dy) side = kKVTipAbove;
    else if (8 + boxH < db) side = kKVTipBelow;
    else if (boxW + 8 < dx) side = kKVTipLeft;
    else if (8 + boxW < dr) side = kKVTipRight;
    ASSERT_EQ(balloon->GetSide(), side);
    const cJQRect box = balloon->GetBoxRect();
    const bool beside = side == kKVTipLeft || side == kKVTipRight;
    ASSERT_EQ(box.Width(), beside ? boxW : std::max(boxW, 3 * cw));
    ASSERT_EQ(box.Height(), beside ? std::max(boxH, 2 * cw) : std::max(boxH, ch + ch / 2));
    switch (side) {
      case kKVTipLeft: ASSERT_EQ(box.right, anchor.x - 8); break;
      case kKVTipRight: ASSERT_EQ(box.left, anchor.x + 8); break;
      case kKVTipAbove: ASSERT_EQ(box.bottom, anchor.y - 8); break;
      default: ASSERT_EQ(box.top, anchor.y + 8); break;
    }
    // Along the other axis: centred on the anchor, kept inside the area where it fits.
    const sint32 size = beside ? box.Height() : box.Width(), centre = beside ? anchor.y : anchor.x;
    const sint32 low = beside ? area.top : area.left, high = beside ? area.bottom : area.right;
    sint32 start = centre - size / 2;
    if (start + size > high) start = high - size;
    start = std::max(start, low);
    ASSERT_EQ(beside ? box.top : box.left, start);
    // The window is the box grown by a cell and a half towards the anchor, where it lies.
    cJQRect window = box;
    if (side == kKVTipLeft) window.right += 24;
    if (side == kKVTipRight) window.left -= 24;
    if (side == kKVTipAbove) window.bottom += 24;
    if (side == kKVTipBelow) window.top -= 24;
    ASSERT_EQ(balloon->GetWindowRect(), window);
    ASSERT_EQ(TipWin()->GetAreaRef(), window);
  }

  // -- Steps ----------------------------------------------------------------------------------
  void AddOwner(std::mt19937& rng) {
    static const char* const texts[] = {"",
                                        "Floors|Patterns for the floors.",
                                        "Only a title",
                                        "|Body only",
                                        "A|B|C",
                                        "Walls|One\nTwo\nThree",
                                        "Terrain|Paint the ground with a pattern that is much wider than the "
                                        "balloon likes to be, so that it wraps over several lines of text."};
    sOwner o;
    o.win = new cJQWinBtn();
    o.win->SetStyle(kBtnAutoSize, false);
    static const sint32 sizes[] = {1, 4, 20, 60, 200, 600};
    const sint32 w = sizes[rng() % std::size(sizes)], h = std::min<sint32>(sizes[rng() % std::size(sizes)], 400);
    sint32 x = sint32(rng() % uint32(640 - w + 1)), y = sint32(rng() % uint32(480 - h + 1));
    if (rng() % 3 == 0) x = rng() % 2 ? 0 : 640 - w;
    if (rng() % 3 == 0) y = rng() % 2 ? 0 : 480 - h;
    o.area = {x, y, x + w, y + h};
    o.win->SetArea(x, y, x + w, y + h);
    ASSERT_TRUE(main->AddChild(o.win.get()));
    o.win->BringToFront();
    o.text = texts[rng() % std::size(texts)];
    if (rng() % 10 == 0) o.text = "Long|" + std::string(3000, 'w');
    o.win->SetTipText(cJQString(o.text.c_str()));
    o.noTimeout = rng() % 2;
    o.win->SetStyle(kBtnTipNoTimeout, o.noTimeout);
    owners.push_back(std::move(o));
  }
  sModelPoint SomePoint(std::mt19937& rng) {
    std::vector<size_t> live;
    for (size_t k = 0; k < owners.size(); ++k)
      if (owners[k].win && owners[k].visible) live.push_back(k);
    if (!live.empty() && rng() % 3 != 0) {
      const cJQRect& a = owners[live[rng() % live.size()]].area;
      return {a.left + sint32(rng() % uint32(a.Width())), a.top + sint32(rng() % uint32(a.Height()))};
    }
    return {sint32(rng() % 640), sint32(rng() % 480)};
  }
  void Step(std::mt19937& rng) {
    sOwner* o = hover >= 0 ? &owners[size_t(hover)] : nullptr;
    const uint32 pick = rng() % 12;
    journal.push_back(std::to_string(pick) + " hover " + std::to_string(hover) + " at " + std::to_string(pointer.x) +
                      "," + std::to_string(pointer.y));
    switch (pick) {
      case 0: case 1: case 2: case 3:
        pointer = SomePoint(rng);
        Move(pointer.x, pointer.y);
        nUITest::cUIControlsStack::Deliver();
        ModelHover(OwnerAt(pointer));
        break;
      case 4: case 5: case 6: {
        static const uint32 steps[] = {1, 16, 49, 50, 51, 120, 1000, 2950, 3000, 3001, 7000};
        Advance(steps[rng() % std::size(steps)]);
        break;
      }
      case 7:  // the button under the pointer becomes the hover window, and its press hides the tip
        if (pointer.x < 0) break;
        Click(pointer.x, pointer.y);
        nUITest::cUIControlsStack::Deliver();
        ModelHover(OwnerAt(pointer));
        if (OwnerAt(pointer) >= 0) ModelHide();
        break;
      case 8:  // the owner hides: the hover is cleared and the tip hidden
        if (!o) break;
        o->visible = false;
        o->win->Hide();
        nUITest::cUIControlsStack::Deliver();
        ModelHide();
        hover = -2;
        break;
      case 9:  // the owner moves: the balloon stays at its anchor
        if (!o) break;
        o->area = {o->area.left + 5, o->area.top + 3, o->area.right + 5, o->area.bottom + 3};
        o->win->SetArea(o->area.left, o->area.top, o->area.right, o->area.bottom);
        nUITest::cUIControlsStack::Deliver();
        break;
      case 10:  // the owner is destroyed: its hide request hides the balloon
        if (!o) break;
        main->RemoveChild(o->win.get());
        o->win->Destroy();
        o->win.Clear();
        nUITest::cUIControlsStack::Deliver();
        ModelHide();
        hover = -2;
        break;
      default:
        AddOwner(rng);
        nUITest::cUIControlsStack::Deliver();
        break;
    }
  }

  std::vector<std::string> journal;  // the steps taken, for a failure's message
  cIJQFont* font = nullptr;
  cKVToolTipWindow* balloon = nullptr;
  std::vector<sOwner> owners;  // in z-order, front last
  sTimer tick, timeout;
  bool showing = false, visible = false, laidOut = false;
  std::string title, body;
  cKVPoint anchor;
  int hover = -1;
  sModelPoint pointer{-1, -1};
  uint32 now = 0;
};

}  // namespace

TEST_F(ToolTipManagerModel, RandomInputAndTimeAgreeWithTheModel) {
  for (uint32 seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    now = 0xFFFFFFFFu - 5000u;  // the clock wraps during the run
    for (int k = 0; k < 5; ++k) AddOwner(rng);
    for (int step = 0; step < 250; ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      Step(rng);
      Check();
      if (HasFatalFailure()) {
        for (size_t k = journal.size() > 6 ? journal.size() - 6 : 0; k < journal.size(); ++k) ADD_FAILURE() << journal[k];
        return;
      }
    }
    // The pointer leaves; the next seed starts with fresh owners.
    Move(0, 0);
    nUITest::cUIControlsStack::Deliver();
    ModelHover(OwnerAt({0, 0}));
    for (sOwner& o : owners)
      if (o.win) {
        main->RemoveChild(o.win.get());
        o.win->Destroy();
      }
    owners.clear();
    nUITest::cUIControlsStack::Deliver();
    ModelHide();
    hover = -1;
    Check();
  }
}
