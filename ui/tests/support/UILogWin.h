#pragma once
// A window that logs every message it is given (as the manager delivered it)
// and takes the types it is told to; and a light fixture: a framework with a
// started window manager and no output window (synthetic input goes nowhere).
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "framework/core/JQFrameWork.h"
#include "ui/manager/JQWinMgrW32.h"

namespace nUITest {

class cLogWin : public cJQWin {
 public:
  explicit cLogWin(uint32 id, cJQRect area = {}, bool* freed = nullptr) : mpFreed(freed) {
    SetID(id);
    SetAreaRect(area);
  }
  ~cLogWin() override {
    if (mpFreed) *mpFreed = true;
  }
  bool ProcessMessage(cJQWinMessage* message) override {
    got.push_back(*message);
    if (onMessage) onMessage(this, message);
    if (takes.count(message->type)) return true;
    return cJQWin::ProcessMessage(message);
  }
  // The types of the messages received, in order.
  std::vector<uint32> Types() const {
    std::vector<uint32> types;
    for (const cJQWinMessage& m : got) types.push_back(m.type);
    return types;
  }
  // The received messages of one type.
  std::vector<cJQWinMessage> Of(uint32 type) const {
    std::vector<cJQWinMessage> out;
    for (const cJQWinMessage& m : got)
      if (m.type == type) out.push_back(m);
    return out;
  }

  std::vector<cJQWinMessage> got;
  std::set<uint32> takes;
  std::function<void(cLogWin*, cJQWinMessage*)> onMessage;

 private:
  bool* mpFreed;
};

// A framework with a started Windows window manager but no render canvas.
class cLightManager : public testing::Test {
 protected:
  void SetUp() override {
    JQSetFrameWork(&framework);
    mgr = new cJQWinMgrW32();
    mgr->AddRef();
    framework.RegisterService(mgr);
    ASSERT_TRUE(mgr->Start());
    main = mgr->GetMainWindow();
    ASSERT_NE(main, nullptr);
    main->SetArea(0, 0, 200, 100);
  }
  void TearDown() override {
    mgr->Stop();
    framework.UnregisterService(mgr);
    mgr->Release();
    JQSetFrameWork(nullptr);
  }
  // A new window of the manager (held by the returned pointer), optionally a
  // child of `parent`.
  cJQRefPtr<cLogWin> Win(uint32 id, cJQRect area = {}, cIJQWin* parent = nullptr, bool* freed = nullptr) {
    cJQRefPtr<cLogWin> w(new cLogWin(id, area, freed));
    if (parent) {
      EXPECT_TRUE(parent->AddChild(w));
    }
    return w;
  }

  cJQFrameWork framework;
  cJQWinMgrW32* mgr = nullptr;
  cIJQWin* main = nullptr;
};

}  // namespace nUITest
