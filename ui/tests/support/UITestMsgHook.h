#pragma once
// A window message hook that the test owns: it counts its references and
// never deletes itself. Tests derive from it and say what the hook does.
#include "ui/window/JQWinIf.h"

namespace nUITest {

class cUITestMsgHook : public cIJQWinMsgHook {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQWinMsgHook && iid != kIIDJQUnknown) return false;
    *out = static_cast<cIJQWinMsgHook*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }  // owned by the test
  uint32 refs = 0;
};

}  // namespace nUITest
