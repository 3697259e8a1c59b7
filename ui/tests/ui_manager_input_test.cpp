// The window manager linked to the output window through the window host: input
// pushed into the output window reaches the right window, synthetic input is
// posted to the output window as Windows messages, the canvas messages fit,
// draw and (de)activate, and the tree is drawn into the back buffer.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "draw2d/JQPaintContextIf.h"
#include "ui/tests/support/UIDeviceStack.h"
#include "ui/tests/support/UILogWin.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

class ManagerInput : public testing::Test, protected cUIDeviceStack {
 protected:
  void SetUp() override { StartUI(96, 64); }
  void TearDown() override { StopUI(); }

  // The next message waiting in the queue, taken out without dispatching.
  bool Take(MSG* msg) { return PeekMessageA(msg, nullptr, 0, 0, PM_REMOVE) != FALSE; }
};

// A log window that paints its client area in one colour.
class cPaintWin : public cLogWin {
 public:
  cPaintWin(uint32 id, cJQRect area, uint32 argb) : cLogWin(id, area), mnColor(argb) {}
  bool Draw() override {
    cIJQPaintContext* pc = GetDrawContext();
    if (!pc) return false;
    pc->SetColor(mnColor);
    pc->FillRect({0, 0, GetWidth(), GetHeight()});
    return true;
  }

 private:
  uint32 mnColor;
};

}  // namespace

TEST_F(ManagerInput, TheMainWindowIsSizedWithTheOutputWindow) {
  cIJQWin* main = mgr->GetMainWindow();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->GetAreaRef(), (cJQRect{0, 0, 96, 64}));
  EXPECT_TRUE(main->GetFlag(winflag_created));
  // Resized: the next draw fits the main window, whose origin stays (0, 0).
  main->MoveTo(5, 5);
  window->SetClientSize(120, 80);
  Pump();
  Frame();
  EXPECT_EQ(main->GetAreaRef(), (cJQRect{0, 0, 120, 80}));
  // A device that becomes current fits it as well.
  window->SetClientSize(100, 70);
  Pump();
  cJQGraphic4DeviceEventData current(sJQKindEvent{1});
  system->SendEvent(kMsgCurrentDeviceEvent, 0, &current);
  EXPECT_EQ(main->GetAreaRef(), (cJQRect{0, 0, 100, 70}));
}

TEST_F(ManagerInput, AClickAWheelNotchAndTypingReachTheRightWindows) {
  cIJQWin* main = mgr->GetMainWindow();
  cJQRefPtr<cLogWin> left(new cLogWin(1, {10, 10, 40, 30}));
  cJQRefPtr<cLogWin> right(new cLogWin(2, {50, 10, 90, 50}));
  ASSERT_TRUE(main->AddChild(left));
  ASSERT_TRUE(main->AddChild(right));

  Click(15, 12);
  Pump();
  ASSERT_EQ(left->Of(kWinMsgMouseDownL).size(), 1u);
  ASSERT_EQ(left->Of(kWinMsgMouseUpL).size(), 1u);
  const cJQWinMessage down = left->Of(kWinMsgMouseDownL)[0];
  EXPECT_EQ(JQWinMsgX(down), 5);
  EXPECT_EQ(JQWinMsgY(down), 2);
  EXPECT_EQ(JQWinMsgModifiers(down), kWinModButtonL);
  EXPECT_TRUE(right->Of(kWinMsgMouseDownL).empty());
  EXPECT_EQ(mgr->GetFocus(), left.get());
  EXPECT_EQ(mgr->GetHoverWindow(), left.get());

  // One notch down over the right window: the whole-word point in its coordinates.
  Wheel(60, 30, -120);
  Pump();
  ASSERT_EQ(right->Of(kWinMsgMouseWheel).size(), 1u);
  const cJQWinMessage wheel = right->Of(kWinMsgMouseWheel)[0];
  EXPECT_EQ(sint32(uint32(wheel.p1)), 10);
  EXPECT_EQ(sint32(uint32(wheel.p2)), 20);
  EXPECT_EQ(sint16(uint16(wheel.p3 & 0xFFFF)), -120);
  EXPECT_TRUE(left->Of(kWinMsgMouseWheel).empty());

  // Text goes to the focus window one UTF-8 byte at a time; keys carry no repeat count.
  Type(u"h\u00E9");
  Push(WM_KEYDOWN, 'Q', 3);
  Push(WM_KEYUP, 'Q', 1);
  Pump();
  const std::vector<cJQWinMessage> chars = left->Of(kWinMsgCharacter);
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[0].p1, JQValueWord('h'));
  EXPECT_EQ(chars[1].p1, 0xC3u);
  EXPECT_EQ(chars[2].p1, 0xA9u);
  ASSERT_EQ(left->Of(kWinMsgKeyDown).size(), 1u);
  EXPECT_EQ(left->Of(kWinMsgKeyDown)[0].p1, JQValueWord('Q'));
  EXPECT_EQ(left->Of(kWinMsgKeyDown)[0].p3, 0u);
  EXPECT_EQ(left->Of(kWinMsgKeyUp).size(), 1u);
  EXPECT_FALSE(mgr->GetKeyboard()->IsDown('Q'));
  EXPECT_TRUE(right->Of(kWinMsgCharacter).empty());

  // The mouse leaves the output window: no hover.
  Push(WM_MOUSELEAVE, 0, 0);
  Pump();
  EXPECT_EQ(mgr->GetHoverWindow(), nullptr);
  EXPECT_EQ(left->Of(kWinMsgMouseExit).size(), 1u);
}

TEST_F(ManagerInput, SyntheticEventsArePostedAsWindowsMessages) {
  // Off the screen origin, so that the wheel's conversion shows.
  MoveWindow(Handle(), 40, 30, 96, 64, FALSE);
  Pump();
  POINT origin{0, 0};
  ClientToScreen(Handle(), &origin);
  ASSERT_NE(origin.x, 0);
  cJQRefPtr<cLogWin> dialog(new cLogWin(9));
  const LPARAM serial = LPARAM(dialog->GetSerial());

  struct sCase {
    const char* name;
    uint32 type;
    JQValueWord second, value;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  const sCase cases[] = {
      {"left press: modifiers converted", kWinMsgMouseDownL, 0x11, (20 << 16) | 10, WM_LBUTTONDOWN, 0x5, (20 << 16) | 10},
      {"every mouse bit, Alt dropped", kWinMsgMouseUpR, 0x77, 0, WM_RBUTTONUP, 0x1F, 0},
      {"a middle button posts message 0", kWinMsgMouseDownM, 0x40, 5, 0, 0x10, 5},
      {"a key keeps its words", kWinMsgKeyDown, 0x41, 7, WM_KEYDOWN, 0x41, 7},
      {"activation", kMsgAppActivate, 1, 0, WM_ACTIVATEAPP, 1, 0},
      {"a wheel's client point becomes a screen point", kWinMsgMouseWheel, 0x2, (6 << 16) | 4, WM_MOUSEWHEEL, 0x8,
       MAKELPARAM(4 + origin.x, 6 + origin.y)},
      {"an end request gets the dialog's serial", kWinMsgDlgEnd, JQValueWord(dialog.get()), 0x1234, 0x700,
       WPARAM(dialog.get()), (serial << 32) | 0x1234},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(mgr->PostEvent(c.type, c.second, c.value));
    MSG msg{};
    ASSERT_TRUE(Take(&msg));
    EXPECT_EQ(msg.hwnd, Handle());
    EXPECT_EQ(msg.message, c.message);
    EXPECT_EQ(msg.wParam, c.wParam);
    EXPECT_EQ(msg.lParam, c.lParam);
  }
  // PostMouseEvent packs the point; EndModal is the end request.
  EXPECT_TRUE(mgr->PostMouseEvent(kWinMsgMouseDownL, 10, 20, 0x11));
  MSG msg{};
  ASSERT_TRUE(Take(&msg));
  EXPECT_EQ(msg.message, WM_LBUTTONDOWN);
  EXPECT_EQ(msg.wParam, 0x5u);
  EXPECT_EQ(msg.lParam, LPARAM((20 << 16) | 10));
  EXPECT_TRUE(mgr->EndModal(dialog, 3));
  ASSERT_TRUE(Take(&msg));
  EXPECT_EQ(msg.message, 0x700u);
  EXPECT_EQ(msg.lParam, (serial << 32) | 3);
  EXPECT_FALSE(Take(&msg));

  // The cursor: moved to the client point's screen position; the display counter follows.
  mgr->SetMousePos(5, 6);
  POINT cursor{0, 0};
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, origin.x + 5);
  EXPECT_EQ(cursor.y, origin.y + 6);
  sint32 x = 0, y = 0;
  mgr->GetMousePos(&x, &y);
  EXPECT_EQ(x, 5);
  mgr->ShowCursor(false);
  EXPECT_EQ(nJQWin::ShowCursor(TRUE), 0);
}

TEST_F(ManagerInput, ASyntheticMoveComesBackByTheSameRoad) {
  cIJQWin* main = mgr->GetMainWindow();
  cJQRefPtr<cLogWin> a(new cLogWin(1, {10, 10, 40, 30}));
  ASSERT_TRUE(main->AddChild(a));
  ASSERT_TRUE(mgr->SetCapture(a));
  mgr->RouteMouseEvent(std::make_unique<cJQWinMessage>(kWinMsgMouseMove, 20, 15, 0).get());
  // Releasing the capture posts a move at the last point; it is routed when pumped.
  a->got.clear();
  EXPECT_TRUE(mgr->ReleaseCapture(a));
  EXPECT_TRUE(a->Of(kWinMsgMouseMove).empty());
  Pump();
  ASSERT_EQ(a->Of(kWinMsgMouseMove).size(), 1u);
  EXPECT_EQ(JQWinMsgX(a->Of(kWinMsgMouseMove)[0]), 10);

  // Other threads may post synthetic input and window messages.
  a->got.clear();
  constexpr int kThreads = 4, kPosts = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        EXPECT_TRUE(mgr->PostMouseEvent(kWinMsgMouseMove, 12 + t, 12, 0));
        mgr->PostMessage(a, 700, uint32(i), 0, 0);
      }
    });
  for (auto& th : threads) th.join();
  Pump();
  Tick();
  EXPECT_EQ(a->Of(kWinMsgMouseMove).size(), size_t(kThreads * kPosts));
  EXPECT_EQ(a->Of(700).size(), size_t(kThreads * kPosts));
}

TEST_F(ManagerInput, DeactivationReleasesTheCaptureAndActivationIsBroadcast) {
  cIJQWin* main = mgr->GetMainWindow();
  cJQRefPtr<cLogWin> a(new cLogWin(1, {10, 10, 40, 30}));
  cJQRefPtr<cLogWin> b(new cLogWin(2, {50, 10, 90, 30}));
  ASSERT_TRUE(main->AddChild(a));
  ASSERT_TRUE(main->AddChild(b));
  ASSERT_TRUE(mgr->SetCapture(b));
  Push(WM_ACTIVATE, WA_INACTIVE, 0);
  Pump();
  EXPECT_EQ(mgr->GetCapture(), nullptr);
  ASSERT_EQ(b->Of(kWinMsgCaptureChanged).size(), 2u);
  EXPECT_EQ(b->Of(kWinMsgCaptureChanged)[1].p2, 0u);
  Tick();
  ASSERT_EQ(a->Of(kMsgAppActivate).size(), 1u);
  EXPECT_EQ(a->Of(kMsgAppActivate)[0].p1, 0u);
  EXPECT_EQ(b->Of(kMsgAppActivate).size(), 1u);
  Push(WM_ACTIVATE, WA_ACTIVE, 0);
  Pump();
  Tick();
  ASSERT_EQ(a->Of(kMsgAppActivate).size(), 2u);
  EXPECT_EQ(a->Of(kMsgAppActivate)[1].p1, 1u);
}

TEST_F(ManagerInput, UnknownCanvasKindsAndForeignMessagesAreIgnored) {
  cIJQWin* main = mgr->GetMainWindow();
  cJQRefPtr<cLogWin> a(new cLogWin(1, {10, 10, 40, 30}));
  ASSERT_TRUE(main->AddChild(a));
  for (sint32 kind : {0, 1, 6, 7, 99}) {
    cJQRefPtr<cIJQMessage> m(cJQGraphic4CanvasMessage::Create({kind}));
    EXPECT_TRUE(mgr->OnCanvasMessage(m));
  }
  for (sint32 kind : {3, 15, 21, -1}) {
    cJQRefPtr<cIJQMessage> m(cJQGraphic4MouseMessage::Create({kind, 15, 15, 0, 0}));
    EXPECT_FALSE(mgr->OnMouseMessage(m));
    cJQRefPtr<cIJQMessage> k(cJQGraphic4KeyMessage::Create({kind, 'A', 0, 1}));
    if (kind < 4 || kind > 6) {
      EXPECT_FALSE(mgr->OnKeyMessage(k));
    }
  }
  cJQRefPtr<cJQMessage> foreign(JQNewMessage());
  foreign->SetType(kMsgTypeJQCanvas);
  EXPECT_FALSE(mgr->OnCanvasMessage(foreign.get()));
  Tick();
  EXPECT_TRUE(a->got.empty());
  EXPECT_EQ(main->GetAreaRef(), (cJQRect{0, 0, 96, 64}));
}

TEST_F(ManagerInput, TheTreeIsDrawnIntoTheBackBufferOnTheDrawMessage) {
  cIJQWin* main = mgr->GetMainWindow();
  cJQRefPtr<cPaintWin> red(new cPaintWin(1, {8, 8, 24, 20}, 0xFFFF0000));
  cJQRefPtr<cPaintWin> green(new cPaintWin(2, {16, 12, 40, 30}, 0xFF00FF00));
  ASSERT_TRUE(main->AddChild(red));
  ASSERT_TRUE(main->AddChild(green));  // in front
  Frame();
  EXPECT_EQ(At(8, 8), 0xFF0000u);
  EXPECT_EQ(At(20, 16), 0x00FF00u);
  EXPECT_EQ(At(39, 29), 0x00FF00u);
  EXPECT_EQ(At(40, 30), 0u);
  EXPECT_EQ(At(7, 8), 0u);
  // A hidden window is not drawn in the next frame.
  green->Hide();
  Frame();
  EXPECT_EQ(At(20, 16), 0xFF0000u);
  EXPECT_EQ(At(30, 25), 0u);
}

// The keyboard and mouse-button state is the process's: keys and buttons a
// test leaves pressed (a key pushed down without its release) are released
// when the stack stops, so that the next test in the same process does not
// start with them down.
TEST_F(ManagerInput, StoppingReleasesTheKeysAndButtonsATestLeftPressed) {
  Push(WM_KEYDOWN, VK_CONTROL, 1);
  Push(WM_SYSKEYDOWN, VK_MENU, 0x20000001);
  Push(WM_KEYDOWN, VK_END, 1);
  Push(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
  Pump();
  const int held[] = {VK_CONTROL, VK_MENU, VK_END, VK_RBUTTON};
  for (int vk : held) EXPECT_NE(GetAsyncKeyState(vk) & 0x8000, 0) << vk;
  StopUI();
  for (int vk : held) EXPECT_EQ(GetAsyncKeyState(vk) & 0x8000, 0) << vk;
  BYTE keys[256];
  ASSERT_TRUE(GetKeyboardState(keys));
  for (int vk = 0; vk < 256; ++vk) EXPECT_EQ(keys[vk] & 0x80, 0) << vk;
  StartUI(96, 64);  // for the fixture's own stop
}
