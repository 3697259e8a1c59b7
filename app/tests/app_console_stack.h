#pragma once
// The UI test stack for the debug console and the tooltip manager: the
// toolkit's controls on a headless output window, the framework's object
// factory serving the window classes (and classes a test adds), a started
// cheat system, and key input routed as the window manager routes it.
#include <gtest/gtest.h>

#include "command/KVCheatSystem.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQMessageServer.h"
#include "ui/controls/JQWinClassDirector.h"
#include "ui/tests/support/UIControlsStack.h"

namespace nAppConsoleTest {

class cConsoleStack : public nUITest::cUIControlsStack {
 public:
  void StartConsoleStack(cIJQCOMDirector* extraClasses = nullptr, bool withCheats = true) {
    StartControls(640, 480);
    if (testing::Test::HasFatalFailure()) return;
    JQResetModuleCOMDirector();
    cJQCOMDirector* module = JQGetModuleCOMDirector();
    module->AddSubDirector(JQGetWinClassDirector());
    if (extraClasses) module->AddSubDirector(extraClasses);
    ASSERT_TRUE(framework.GetCOM()->Start());
    if (withCheats) {
      cheats = new cKVCheatSystem();
      cheats->AddRef();
      framework.RegisterService(cheats);
      ASSERT_TRUE(cheats->Start());
    }
  }
  void StopConsoleStack() {
    if (cheats) {
      cheats->Stop();
      framework.UnregisterService(cheats);
      cheats->Release();
      cheats = nullptr;
    }
    if (main) main->DestroyChildren();
    if (mgr) mgr->ProcessDeleteLater();
    framework.GetCOM()->Stop();
    JQResetModuleCOMDirector();
    StopControls();
    JQResetModuleCOMDirector();
  }

  // A key pressed and released, routed to the focus as the manager routes it.
  void Key(uint32 key, uint32 modifiers = 0) {
    cJQWinMessage down(kWinMsgKeyDown, key, modifiers, 0);
    mgr->RouteKeyEvent(&down);
    cJQWinMessage up(kWinMsgKeyUp, key, modifiers, 0);
    mgr->RouteKeyEvent(&up);
  }
  // Characters typed into the focus.
  void Chars(const std::string& text) {
    for (char c : text) {
      cJQWinMessage m(kWinMsgCharacter, JQValueWord(uint8(c)), 0, 0);
      mgr->RouteKeyEvent(&m);
    }
  }
  // A framework message of the type, sent to its listeners.
  void SendFrameworkMessage(uint32 type) {
    cJQRefPtr<cJQMessage> message(JQNewMessage());
    message->SetType(type);
    ASSERT_NE(JQGetMessageServer(), nullptr);
    JQGetMessageServer()->Send(message.get());
  }

  cKVCheatSystem* cheats = nullptr;
};

}  // namespace nAppConsoleTest
