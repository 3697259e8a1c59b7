#pragma once
// The UI test fixture: the canvas device stack (message server, font manager,
// output window, graphics system with a headless windowed device, 2D service,
// drawing-context holder, render canvas, window host) plus the value-message
// server and the window manager, all on the stack's framework. Input is pushed
// into the output window's handle as the display would deliver it and pumped
// through the thread's queue; ticks run the framework's tick pass; frames draw
// the tree on the render-scene event of a scene and read the back buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/JQValueMessageServer.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/canvas/tests/support/CanvasDeviceStack.h"
#include "platform/win/JQWinMessages.h"
#include "ui/manager/JQWinMgrW32.h"

namespace nUITest {

class cUIDeviceStack : public nCanvasTest::cCanvasDeviceStack {
 public:
  // The stack with an output window of the given client size, then the
  // value-message server (unless `values` is false) and the started manager.
  void StartUI(sint32 width = 96, sint32 height = 64, bool values = true) {
    StartStack({width, height, /*fonts=*/true, /*host=*/true});
    if (testing::Test::HasFatalFailure()) return;
    if (values) {
      valueServer = new cJQValueMessageServer();
      valueServer->AddRef();
      framework.RegisterService(valueServer);
      valueServer->Start();
    }
    mgr = new cJQWinMgrW32();
    mgr->AddRef();
    framework.RegisterService(mgr);
    ASSERT_TRUE(mgr->Start());
    ASSERT_TRUE(mgr->HasOutputLink());
    Pump();
  }

  void StopUI() {
    if (mgr) {
      Pump();
      mgr->Stop();
      framework.UnregisterService(mgr);
      mgr->Release();
      mgr = nullptr;
    }
    if (valueServer) {
      valueServer->Stop();
      framework.UnregisterService(valueServer);
      valueServer->Release();
      valueServer = nullptr;
    }
    ReleaseHeldInput();
    StopStack();
  }

  // The keyboard and mouse-button state is the process's, and tests run one
  // after another in one process: keys and buttons a test left pressed (a
  // key pushed down without its release, a drag left midway) are released
  // through the output window, with no window manager left to route them.
  void ReleaseHeldInput() {
    nJQWin::BYTE keys[256];
    if (!window || !nJQWin::GetKeyboardState(keys)) return;
    bool pushed = false;
    for (int vk = 1; vk < 256; ++vk) {
      if (!(keys[vk] & 0x80)) continue;
      if (vk == nJQWin::VK_LBUTTON || vk == nJQWin::VK_RBUTTON || vk == nJQWin::VK_MBUTTON) {
        const nJQWin::UINT up = vk == nJQWin::VK_LBUTTON   ? nJQWin::WM_LBUTTONUP
                                : vk == nJQWin::VK_RBUTTON ? nJQWin::WM_RBUTTONUP
                                                           : nJQWin::WM_MBUTTONUP;
        pushed |= nJQWin::JQHeadlessPushInput(Handle(), up, 0, 0) != 0;
      } else {
        pushed |= nJQWin::JQHeadlessPushInput(Handle(), nJQWin::WM_KEYUP, nJQWin::WPARAM(vk), 0xC0000001) != 0;
      }
    }
    if (pushed) Pump();
  }

  nJQWin::HWND Handle() const { return window->GetWindowHandle(); }

  // Every message waiting in the thread's queue, dispatched as the main loop would.
  void Pump() {
    nJQWin::MSG msg;
    while (nJQWin::PeekMessageA(&msg, nullptr, 0, 0, nJQWin::PM_REMOVE)) {
      if (msg.message == nJQWin::WM_QUIT) {
        quits.push_back(int(msg.wParam));
        continue;
      }
      nJQWin::TranslateMessage(&msg);
      nJQWin::DispatchMessageA(&msg);
    }
  }
  // One tick pass of the framework (posted window messages, timers).
  void Tick() { framework.RunTickPass(mnPass++); }

  // Input as the display delivers it: mouse points in client coordinates; the
  // wheel's point in screen coordinates (as the message carries it).
  void Push(nJQWin::UINT message, nJQWin::WPARAM wParam, nJQWin::LPARAM lParam) {
    ASSERT_TRUE(nJQWin::JQHeadlessPushInput(Handle(), message, wParam, lParam));
  }
  void Click(sint32 x, sint32 y) {
    Push(nJQWin::WM_LBUTTONDOWN, nJQWin::MK_LBUTTON, nJQWin::MAKELPARAM(x, y));
    Push(nJQWin::WM_LBUTTONUP, 0, nJQWin::MAKELPARAM(x, y));
  }
  void Wheel(sint32 x, sint32 y, sint32 delta) {
    nJQWin::POINT p{x, y};
    nJQWin::ClientToScreen(Handle(), &p);
    Push(nJQWin::WM_MOUSEWHEEL, nJQWin::WPARAM(uint16(sint16(delta))) << 16, nJQWin::MAKELPARAM(p.x, p.y));
  }
  // Typed text as the display delivers it: UTF-16 units.
  void Type(const std::u16string& text) {
    for (char16_t unit : text) Push(nJQWin::WM_CHAR, nJQWin::WPARAM(unit), 1);
  }

  // A frame: the back buffer cleared, the render-scene event of a scene sent
  // (the host makes it the draw message), the back buffer read.
  void Frame(uint32 clear = 0xFF000000) {
    Clear(clear);
    device->BeginScene();
    cJQGraphic4RenderSceneEventData scene(sJQKindEvent{1});
    system->SendEvent(kMsgCurrentDeviceRenderSceneEvent, 0, &scene);
    device->EndScene();
    pixels = BackBuffer(&frameWidth);
  }
  uint32 At(sint32 x, sint32 y) const { return pixels[size_t(y) * frameWidth + size_t(x)]; }

  cJQValueMessageServer* valueServer = nullptr;
  cJQWinMgrW32* mgr = nullptr;
  std::vector<uint32> pixels;
  uint32 frameWidth = 0;
  std::vector<int> quits;

 private:
  uint32 mnPass = 0;
};

}  // namespace nUITest
