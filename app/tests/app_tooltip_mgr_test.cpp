// The tool's tooltip manager on the UI test stack: with a recording balloon,
// the request's text split into title and body, the placement, the handled
// flag and the pacing of its two timers (fired by hand, as the callback
// thread does when they are due); and a button's tip end to end in the real
// balloon, read back from a frame.
#include <gtest/gtest.h>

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
