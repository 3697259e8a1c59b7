/*
 * Feeds window messages to the output window on a headless display and checks the events it sends,
 * its window state and its effect on the framework's ticking. The fixture sets up the framework,
 * starts the window and connects a listener that turns each event into a line of text. A test
 * pushes a message, pumps the queue and takes the lines gathered since the last take, so lines
 * left untaken show up in the next comparison. Window, listener and framework state carry over
 * from step to step within a test, which makes the order of the steps part of what is tested.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/core/JQFrameWork.h"
#include "graphics/JQGraphic4Director.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "platform/win/JQWinMessages.h"
#include "platform/win/JQWinMonitor.h"
#include "platform/win/JQWinWindowState.h"
#include "platform/win/display/JQDisplayMonitors.h"
#include "platform/win/display/headless/JQHeadlessDisplay.h"

using namespace nJQWin;

namespace {

// Listens to every event of the output window and writes each as a line of text.
class Listener : public cJQAttributeObject {
 public:
  std::vector<std::string> lines;
  // The answer to the close query; true keeps the window open.
  bool closeAnswer = false;

  void HandleEvent(uint32 id, uintptr_t p1, cAttributeValue* v, cIJQAttributeObject* sender) override {
    // Left to the base class and not recorded, since connecting would otherwise add lines of its
    // own.
    if (id == kMsgConnectionChanged) return cJQAttributeObject::HandleEvent(id, p1, v, sender);
    switch (id) {
      case kMsgCanvasEvent:
        lines.push_back("canvas " + std::to_string(static_cast<cJQGraphic4CanvasEventData*>(v)->data.kind));
        break;
      case kMsgCanvasSizeMoveEvent: {
        const sJQSizeMoveEvent& d = static_cast<cJQGraphic4SizeMoveEventData*>(v)->data;
        char buf[96];
        // %#x writes 0 without a prefix, so no modifiers reads "m0" in the mouse lines while
        // others read like "m0x11".
        snprintf(buf, sizeof buf, "sizemove %#x %d,%d,%d,%d", d.flags, d.left, d.top, d.right, d.bottom);
        lines.push_back(buf);
        break;
      }
      case kMsgMouseEvent: {
        const sJQMouseEvent& d = static_cast<cJQGraphic4MouseEventData*>(v)->data;
        char buf[96];
        snprintf(buf, sizeof buf, "mouse %d %d,%d m%#x d%u w%d %.3f", d.kind, d.x, d.y, d.modifiers, d.doubleClick,
                 d.wheelDelta, d.wheelAmount);
        lines.push_back(buf);
        break;
      }
      case kMsgKeyEvent: {
        const sJQKeyEvent& d = static_cast<cJQGraphic4KeyEventData*>(v)->data;
        lines.push_back("key " + std::to_string(d.kind) + " " + std::to_string(d.code) + " r" +
                        std::to_string(d.repeat) + " m" + std::to_string(d.modifiers));
        break;
      }
      case kMsgPostedMsgEvent:
        lines.push_back("posted " + std::to_string(static_cast<cJQGraphic4PostedMsgEventData*>(v)->data.value));
        break;
      default:
        // An event with no case of its own still leaves a line, so an unexpected one breaks the
        // comparison instead of vanishing.
        lines.push_back("other");
    }
  }
  bool HandleQuery(uint32 id, uintptr_t, cAttributeValue*) override {
    // Writes 1 if the query is the close query and 0 for another, so a wrong id shows in the line.
    lines.push_back("query " + std::to_string(id == kMsgCanvasCloseEvent));
    return closeAnswer;
  }
  // Hands over the lines and leaves the list empty, so each check sees what came since the
  // previous one.
  std::vector<std::string> Take() { return std::exchange(lines, {}); }
};

class OutputWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The framework is set before the window starts and cleared after the window is gone, so the
    // window has one for its whole life.
    JQSetFrameWork(&mFrameWork);
    mWindow = new cJQGraphic4OutputWindow();
    mWindow->AddRef();
    ASSERT_TRUE(mWindow->Start());
    hwnd = mWindow->GetWindowHandle();
    ASSERT_TRUE(hwnd);
    mListener = new Listener();
    mListener->AddRef();
    for (uint32 id : {kMsgCanvasEvent, kMsgCanvasSizeMoveEvent, kMsgCanvasCloseEvent, kMsgMouseEvent, kMsgKeyEvent,
                      kMsgPostedMsgEvent})
      ASSERT_TRUE(mWindow->Connect(id, mListener, id));
    // Gives the rectangle 100,50 to 420,250 that later tests count on. The events this causes are
    // pumped and thrown away, so a test begins with an empty list.
    MoveWindow(hwnd, 100, 50, 320, 200, FALSE);
    Pump();
    mListener->Take();
    // Ticking is switched on last; painting and the ticking checks depend on it.
    mFrameWork.SetTicking(true);
  }
  void TearDown() override {
    // The window stops while the listener is still alive, because stopping sends an event to it.
    mWindow->Stop();
    Pump();
    mWindow->Release();
    mListener->Release();
    JQSetFrameWork(nullptr);
  }
  // Dispatches everything queued; true when WM_QUIT came by.
  bool Pump() {
    bool quit = false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        // WM_QUIT belongs to no window and is not dispatched. The loop goes on, so messages behind
        // it are not left for the next pump.
        continue;
      }
      DispatchMessageA(&msg);
    }
    return quit;
  }
  std::vector<std::string> Push(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    // Goes through the queue like real input, unlike the SendMessageA calls elsewhere, which call
    // the window procedure directly.
    JQHeadlessPushInput(hwnd, message, wParam, lParam);
    Pump();
    return mListener->Take();
  }

  cJQFrameWork mFrameWork;
  cJQGraphic4OutputWindow* mWindow = nullptr;
  Listener* mListener = nullptr;
  HWND hwnd = nullptr;
};

using Lines = std::vector<std::string>;

TEST_F(OutputWindowTest, StartMakesTheHiddenWindowOfItsClass) {
  EXPECT_FALSE(IsWindowVisible(hwnd));
  char name[32] = {};
  EXPECT_TRUE(mWindow->GetClassAtom() != 0);
  // 8 and 2 together. Later tests take them apart: without 2 the screen is kept awake, and without
  // 8 a tick asks for no redraw.
  EXPECT_EQ(mWindow->GetBehaviourFlags(), 10u);
  EXPECT_EQ(mWindow->GetPriority(), 1500002);
  EXPECT_EQ(mWindow->GetServiceId(), 0xFB6372EEu);
  void* p = nullptr;
  for (uint32 iid : {0xBB6377FAu, 0x5B637209u, 0x287FB697u, 0xE98B2F57u, 1u, 0x3B253DC7u}) {
    ASSERT_TRUE(mWindow->QueryInterface(iid, &p)) << std::hex << iid;
    // A successful query adds a reference, which has to be given back or the window would outlive
    // its test.
    static_cast<cIJQUnknown*>(p)->Release();
  }
  EXPECT_FALSE(mWindow->QueryInterface(0x1234, &p));
  (void)name;
  // The screen stays awake only when the behaviour flags forbid the saver.
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS);
  mWindow->SetBehaviourFlags(8);
  // SetThreadExecutionState returns the previous state, so the call meant to reset the state also
  // reads what the window had set.
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
}

TEST_F(OutputWindowTest, MovesSizesAndLoops) {
  const std::string rect = " 100,50,420,250";
  // The flags add up: 1 moved, 2 sized, 4 maximised, 8 minimised, 0x10 inside a drag loop, 0x20
  // loop ended. The closing event repeats what happened in the loop, so 0x23 follows a move and a
  // size, and 0x21 a move alone. Each row starts from the state the row before it left.
  const struct {
    UINT message;
    WPARAM wParam;
    Lines expected;
    bool ticking;
  } steps[] = {
      {WM_MOVE, 0, {"sizemove 0x1" + rect}, true},
      {WM_SIZE, SIZE_RESTORED, {"sizemove 0x2" + rect}, true},
      {WM_EXITSIZEMOVE, 0, {}, true},  // a lone end of a loop
      // Dragging: 0x10 inside the loop, ticking off, one closing event with 0x20.
      {WM_ENTERSIZEMOVE, 0, {}, false},
      {WM_MOVE, 0, {"sizemove 0x11" + rect}, false},
      {WM_SIZE, SIZE_RESTORED, {"sizemove 0x12" + rect}, false},
      {WM_EXITSIZEMOVE, 0, {"sizemove 0x23" + rect}, true},
      {WM_ENTERSIZEMOVE, 0, {}, false},
      {WM_MOVE, 0, {"sizemove 0x11" + rect}, false},
      {WM_CAPTURECHANGED, 0, {"sizemove 0x21" + rect}, true},
      {WM_CAPTURECHANGED, 0, {}, true},
      // Minimising: 0xA with a zero rectangle and no ticking; a move while minimised says nothing.
      {WM_SIZE, SIZE_MINIMIZED, {"sizemove 0xa 0,0,0,0"}, false},
      {WM_MOVE, 0, {}, false},
      {WM_SIZE, SIZE_RESTORED, {"sizemove 0x2" + rect}, true},
      {WM_SIZE, SIZE_MAXIMIZED, {"sizemove 0x6" + rect}, true},
      {WM_SIZE, 4 /* SIZE_MAXHIDE */, {}, true},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(Push(s.message, s.wParam), s.expected) << std::hex << s.message << " " << s.wParam;
    EXPECT_EQ(mFrameWork.IsTicking(), s.ticking) << std::hex << s.message << " " << s.wParam;
  }
  // Ticking while minimised when the behaviour flags ask for it.
  mWindow->SetBehaviourFlags(10 | cJQGraphic4OutputWindow::kTickWhileMinimised);
  // The window is restored right after this check, so that the minimised state does not disturb
  // the pause and screen saver checks.
  Push(WM_SIZE, SIZE_MINIMIZED);
  EXPECT_TRUE(mFrameWork.IsTicking());
  Push(WM_SIZE, SIZE_RESTORED);
  // Paused and screen saver running stop ticking too.
  mWindow->SetPaused(true);
  EXPECT_FALSE(mFrameWork.IsTicking());
  mWindow->SetPaused(false);
  EXPECT_TRUE(mFrameWork.IsTicking());
  JQSetScreenSaverRunning(true);
  // The activation message makes the window look at the screen saver state again after it was
  // changed from outside.
  Push(WM_ACTIVATEAPP, 1);
  EXPECT_FALSE(mFrameWork.IsTicking());
  JQSetScreenSaverRunning(false);
  Push(WM_ACTIVATEAPP, 1);
  EXPECT_TRUE(mFrameWork.IsTicking());
}

TEST_F(OutputWindowTest, CanvasKinds) {
  EXPECT_EQ(Push(WM_ACTIVATE, WA_ACTIVE), Lines{"canvas 1"});
  // The high word of WM_ACTIVATE's wParam says that the window is minimised. Plain activation then
  // sends a second event, 9; activation by a click does not.
  EXPECT_EQ(Push(WM_ACTIVATE, WA_ACTIVE | (1 << 16)), (Lines{"canvas 1", "canvas 9"}));
  EXPECT_EQ(Push(WM_ACTIVATE, WA_CLICKACTIVE | (1 << 16)), Lines{"canvas 1"});
  EXPECT_EQ(Push(WM_ACTIVATE, WA_INACTIVE), Lines{"canvas 2"});
  EXPECT_EQ(Push(WM_ACTIVATEAPP, 1), Lines{"canvas 5"});
  EXPECT_EQ(Push(WM_ACTIVATEAPP, 0), Lines{"canvas 6"});
  EXPECT_EQ(Push(WM_DISPLAYCHANGE, 32), Lines{"canvas 8"});
  EXPECT_EQ(Push(WM_TIMER, 0), Lines{"canvas 7"});
  // The window was hidden until now; setting a style shows it and sends event 4 directly, without
  // a pump.
  mWindow->SetStyle(15);
  EXPECT_EQ(mListener->Take(), Lines{"canvas 4"});
  EXPECT_TRUE(IsWindowVisible(hwnd));
  mWindow->SetStyle(-1);  // the same style: nothing changes
  EXPECT_TRUE(mListener->Take().empty());
}

TEST_F(OutputWindowTest, KeysAndCharacters) {
  EXPECT_EQ(Push(WM_KEYDOWN, 'A', 1), Lines{"key 5 65 r1 m0"});
  // The modifier is in force from the shift key's own press event on, and is gone already in its
  // release event. The last argument carries the repeat count.
  EXPECT_EQ(Push(WM_KEYDOWN, VK_SHIFT, 1), Lines{"key 5 16 r1 m1"});
  EXPECT_EQ(Push(WM_KEYDOWN, 'B', 3), Lines{"key 5 66 r3 m1"});
  EXPECT_EQ(Push(WM_KEYUP, VK_SHIFT, 1), Lines{"key 6 16 r1 m0"});
  EXPECT_EQ(Push(WM_SYSKEYDOWN, VK_F1, 1), Lines{"key 5 112 r1 m0"});
  EXPECT_EQ(Push(WM_CHAR, 'a', 1), Lines{"key 4 97 r1 m0"});
  // A character is sent as one event per UTF-8 byte, printed as a signed char: 0xC3 is 195 - 256 =
  // -61.
  EXPECT_EQ(Push(WM_CHAR, 0xE9, 1), (Lines{"key 4 -61 r1 m0", "key 4 -87 r1 m0"}));  // é: C3 A9
  EXPECT_EQ(Push(WM_CHAR, 0x20AC, 1), (Lines{"key 4 -30 r1 m0", "key 4 -126 r1 m0", "key 4 -84 r1 m0"}));
  // U+1F600 in two units gives its four UTF-8 bytes once both have come.
  EXPECT_TRUE(Push(WM_CHAR, 0xD83D, 1).empty());
  // The pair gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, in UTF-8 F0 9F 98 80.
  EXPECT_EQ(Push(WM_CHAR, 0xDE00, 1),
            (Lines{"key 4 -16 r1 m0", "key 4 -97 r1 m0", "key 4 -104 r1 m0", "key 4 -128 r1 m0"}));
  // Unpaired halves are dropped without disturbing the characters around them.
  EXPECT_TRUE(Push(WM_CHAR, 0xDE00, 1).empty());
  // This first half stays pending and must be dropped when the plain character after it arrives.
  EXPECT_TRUE(Push(WM_CHAR, 0xD83D, 1).empty());
  EXPECT_EQ(Push(WM_CHAR, 'b', 1), Lines{"key 4 98 r1 m0"});
  // Paused: no key or mouse events.
  mWindow->SetPaused(true);
  EXPECT_TRUE(Push(WM_KEYDOWN, 'A', 1).empty());
  EXPECT_TRUE(Push(WM_CHAR, 'a', 1).empty());
  EXPECT_TRUE(Push(WM_MOUSEMOVE, 0, MAKELPARAM(5, 5)).empty());
}

TEST_F(OutputWindowTest, MouseButtonsCaptureWheelAndLeave) {
  EXPECT_EQ(Push(WM_MOUSEMOVE, 0, MAKELPARAM(5, 6)), Lines{"mouse 13 5,6 m0 d0 w0 0.000"});
  // The event has its own modifier bits: 1 shift, 2 control, 0x10 left, 0x20 right and 0x40 middle
  // button. MK_LBUTTON with MK_SHIFT is 5 in the message and becomes 0x11.
  EXPECT_EQ(Push(WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MAKELPARAM(10, 20)), Lines{"mouse 7 10,20 m0x11 d0 w0 0.000"});
  EXPECT_EQ(GetCapture(), hwnd);
  // Released outside the window: capture still brings the button-up.
  EXPECT_EQ(Push(WM_LBUTTONUP, 0, MAKELPARAM(-40, 500)), Lines{"mouse 10 -40,500 m0 d0 w0 0.000"});
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(Push(WM_RBUTTONDBLCLK, MK_RBUTTON | MK_CONTROL, MAKELPARAM(1, 2)), Lines{"mouse 8 1,2 m0x22 d1 w0 0.000"});
  EXPECT_EQ(Push(WM_RBUTTONUP, 0, MAKELPARAM(1, 2)), Lines{"mouse 11 1,2 m0 d0 w0 0.000"});
  EXPECT_EQ(Push(WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM(3, 4)), Lines{"mouse 9 3,4 m0x40 d0 w0 0.000"});
  EXPECT_EQ(Push(WM_MBUTTONUP, 0, MAKELPARAM(3, 4)), Lines{"mouse 12 3,4 m0 d0 w0 0.000"});
  // The wheel's position is on the screen; the event gives it in the client area.
  EXPECT_EQ(Push(WM_MOUSEWHEEL, WPARAM(120) << 16, MAKELPARAM(110, 70)), Lines{"mouse 14 10,20 m0 d0 w120 3.000"});
  EXPECT_EQ(Push(WM_MOUSEWHEEL, WPARAM(WORD(-240)) << 16, MAKELPARAM(100, 50)),
            Lines{"mouse 14 0,0 m0 d0 w-240 -6.000"});
  EXPECT_EQ(Push(WM_MOUSELEAVE), Lines{"mouse 20 0,0 m0 d0 w0 0.000"});
}

TEST_F(OutputWindowTest, CloseQueryDecides) {
  ShowWindow(hwnd, SW_SHOW);
  // True refuses the close: no quit is posted and the window stays visible.
  mListener->closeAnswer = true;
  JQHeadlessPushInput(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(Pump());
  EXPECT_EQ(mListener->Take(), Lines{"query 1"});
  EXPECT_TRUE(IsWindowVisible(hwnd));
  mListener->closeAnswer = false;
  JQHeadlessPushInput(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(Pump());  // the framework is asked to quit
  // Closing hides the window but does not destroy it; that is left to Stop.
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_TRUE(IsWindow(hwnd));
}

TEST_F(OutputWindowTest, PostedMessageFromAnotherThread) {
  // Joined before pumping, so the message is surely queued. The listener is then called on the
  // pumping thread and needs no lock.
  std::thread t([h = hwnd] { PostMessageA(h, kJQGraphic4PostedMessage, 77, 0); });
  t.join();
  Pump();
  EXPECT_EQ(mListener->Take(), Lines{"posted 77"});
}

TEST_F(OutputWindowTest, PaintsOnlyWhileTickingAndDefersDuringNoPaint) {
  mWindow->RequestRedraw();
  // The event is there without a pump, so RequestRedraw paints at once when painting is allowed.
  EXPECT_EQ(mListener->Take(), Lines{"canvas 3"});
  // Suspended painting defers the redraw to the matching end.
  mWindow->BeginNoPaint();
  // The calls nest. The first EndNoPaint leaves depth 1 and paints nothing; the second reaches 0
  // and releases the one deferred redraw.
  mWindow->BeginNoPaint();
  mWindow->RequestRedraw();
  Pump();
  EXPECT_TRUE(mListener->Take().empty());
  EXPECT_FALSE(mWindow->IsPaintEnabled());
  mWindow->EndNoPaint();
  Pump();
  EXPECT_TRUE(mListener->Take().empty());
  mWindow->EndNoPaint();
  Pump();
  EXPECT_EQ(mListener->Take(), Lines{"canvas 3"});
  // An extra end must not take the depth below 0, or the next BeginNoPaint would fail to suspend
  // painting.
  mWindow->EndNoPaint();  // nothing at depth 0
  EXPECT_TRUE(mWindow->IsPaintEnabled());
  // Not ticking: the paint sends nothing and fills nothing; the erase message fills.
  mFrameWork.SetTicking(false);
  mWindow->RequestRedraw();
  Pump();
  EXPECT_TRUE(mListener->Take().empty());
  DWORD pixel = 0;
  // Reading fails as long as nothing has been drawn, which proves that the paint filled nothing.
  EXPECT_FALSE(JQReadClientPixel(hwnd, 10, 10, &pixel));
  SendMessageA(hwnd, WM_ERASEBKGND, 0, 0);
  ASSERT_TRUE(JQReadClientPixel(hwnd, 10, 10, &pixel));
  EXPECT_EQ(pixel, RGB(2, 94, 168));
  // The tick asks for a redraw when the behaviour flags say so.
  mFrameWork.SetTicking(true);
  mWindow->Tick(1);
  Pump();
  EXPECT_EQ(mListener->Take(), Lines{"canvas 3"});
  // 2 without 8: the tick no longer asks for a redraw.
  mWindow->SetBehaviourFlags(2);
  mWindow->Tick(2);
  Pump();
  EXPECT_TRUE(mListener->Take().empty());
}

TEST_F(OutputWindowTest, SizesCentringFullScreenAndHooks) {
  mWindow->SetClientSize(640, 480);
  RECT r;
  mWindow->GetClientRectScreen(&r);
  EXPECT_EQ(r.right - r.left, 640);
  EXPECT_EQ(r.bottom - r.top, 480);
  // Takes effect at once: the width of 640 grows to 800, while the height of 480 already exceeds
  // 100 and stays.
  mWindow->SetMinimumClientSize(800, 100);
  mWindow->GetClientRectScreen(&r);
  EXPECT_EQ(r.right - r.left, 800);
  EXPECT_EQ(r.bottom - r.top, 480);
  // The desktop is told, so that the user cannot size the window below it.
  cJQHeadlessDisplay::sNative native;
  // The cast holds because these tests run on the headless display backend.
  ASSERT_TRUE(static_cast<cJQHeadlessDisplay*>(JQGetDisplayBackend())->GetNative(hwnd, native));
  EXPECT_EQ(native.minWidth, 800);
  EXPECT_EQ(native.minHeight, 100);
  JQHeadlessSetMonitors({});
  cJQRefPtr<cJQGraphic4MonitorInfo> monitor(new cJQGraphic4MonitorInfo());
  monitor->SetMonitor(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  // Wider than the screen on purpose. Centring cuts 3000 to 1920 - 10 = 1910, which leaves 5 on
  // the left; the height fits and is only centred.
  mWindow->SetClientSize(3000, 500);
  mWindow->CenterOnMonitor(monitor);
  mWindow->GetClientRectScreen(&r);
  EXPECT_EQ(r.right - r.left, 1910);  // shrunk to the work area minus 10
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.top, (1080 - 500) / 2);
  EXPECT_EQ(mWindow->GetMonitor(), MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  mWindow->SetFullScreen(true);
  EXPECT_TRUE(mWindow->IsFullScreen());
  EXPECT_TRUE(JQIsWindowFullScreen(hwnd));
  EXPECT_NE(GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_POPUP, 0);
  // Drops whatever entering full screen sent, so that the next check sees the events of leaving
  // it.
  mListener->Take();
  mWindow->SetFullScreen(false);
  EXPECT_FALSE(JQIsWindowFullScreen(hwnd));
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_POPUP, 0);
  EXPECT_EQ(mListener->Take(), Lines{"canvas 4"});

  // A hook that takes key messages.
  struct Hook : cIJQGraphic4WindowMessageHook {
    // The hook lives on the stack, so Release just counts and deletes nothing. The count shows how
    // many references the window holds.
    uint32 refs = 0;
    bool QueryInterface(uint32, void**) override { return false; }
    uint32 AddRef() override { return ++refs; }
    uint32 Release() override { return --refs; }
    LRESULT HookMessage(HWND, UINT message, WPARAM, LPARAM, bool* handled) override {
      *handled = message == WM_KEYDOWN;
      return 5;
    }
  } hook;
  EXPECT_TRUE(mWindow->SetMessageHook(&hook, true));
  // Adding the same hook twice is refused and takes no second reference, so one removal is enough.
  EXPECT_FALSE(mWindow->SetMessageHook(&hook, true));
  EXPECT_EQ(hook.refs, 1u);
  // The hook's return value becomes the result of the message, and a handled message reaches no
  // listener.
  EXPECT_EQ(SendMessageA(hwnd, WM_KEYDOWN, 'A', 1), 5);
  EXPECT_TRUE(mListener->Take().empty());
  EXPECT_EQ(Push(WM_KEYUP, 'A', 1), Lines{"key 6 65 r1 m0"});
  // Must come before the end of the test: the hook is a local object, and TearDown still sends
  // messages to the window.
  EXPECT_TRUE(mWindow->SetMessageHook(&hook, false));
  EXPECT_FALSE(mWindow->SetMessageHook(&hook, false));
  EXPECT_EQ(hook.refs, 0u);
}

TEST_F(OutputWindowTest, StopTellsListenersAndDestroysTheWindow) {
  // TearDown calls Stop once more, so a second Stop has to be harmless.
  mWindow->Stop();
  EXPECT_EQ(mListener->Take(), Lines{"canvas 0"});
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(mWindow->GetWindowHandle(), nullptr);
  // Stopping leaves no request behind that would keep the screen awake.
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS);
}

TEST(OutputWindowDirector, TheDirectorMakesTheWindowService) {
  void* out = nullptr;
  ASSERT_TRUE(JQGetGraphic4COMDirector()->CreateObject(kClassJQGraphic4OutputWindow, kIIDJQSystemService, &out));
  auto* service = static_cast<cIJQSystemService*>(out);
  EXPECT_EQ(service->GetServiceId(), kJQGraphic4OutputWindowService);
  EXPECT_EQ(service->GetPriority(), 1500002);
  // The caller holds the one reference, so this deletes the service, here without it ever having
  // been started.
  EXPECT_EQ(service->Release(), 0u);
}

}  // namespace
