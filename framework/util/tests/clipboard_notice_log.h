// Shared by the clipboard tests: the clipboard notices a value-message
// listener receives, kept in the order they arrive, and a fixture with a
// framework, its value-message server and a clipboard service.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <ostream>
#include <vector>

#include "framework/core/JQFrameWork.h"
#include "framework/core/JQValueMessageServer.h"
#include "framework/util/JQClipboardService.h"
#include "platform/win/JQWinClipboard.h"
#include "platform/win/JQWinMessages.h"
#include "platform/win/display/headless/JQHeadlessInput.h"

namespace nUtilTestSupport {

// One notice: the clipboard it names, its id and its value word.
struct sClipboardNotice {
  cIJQClipboard* clipboard;
  sint64 id;
  sint64 value;
  bool operator==(const sClipboardNotice& o) const {
    return clipboard == o.clipboard && id == o.id && value == o.value;
  }
};

inline std::ostream& operator<<(std::ostream& os, const sClipboardNotice& n) {
  return os << "{" << n.clipboard << ", " << n.id << ", " << n.value << "}";
}

// A listener that lives on the test and records every notice it is sent.
class cClipboardNoticeLog final : public cIJQValueMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override { return --mnRefCount; }  // lives on the test
  bool DoMessage(cJQValueMessage* m) override {
    notices.push_back({reinterpret_cast<cIJQClipboard*>(m->mnWord1), static_cast<sint64>(m->mnWord2),
                       static_cast<sint64>(static_cast<intptr_t>(m->mnWord3))});
    return true;
  }
  std::vector<sClipboardNotice> notices;
  uint32 mnRefCount = 1;
};

// The framework with its value-message server registered, the notice log
// listening to clipboard notices, an empty desktop clipboard, and a service
// the test starts; the service is stopped and its last notices delivered
// before the framework goes.
struct cClipboardServiceFixture : ::testing::Test {
  cJQFrameWork framework;
  cJQRefPtr<cJQValueMessageServer> server{new cJQValueMessageServer()};
  cJQRefPtr<cJQClipboardService> service{new cJQClipboardService()};
  cClipboardNoticeLog log;

  void SetUp() override {
    JQSetFrameWork(&framework);
    ASSERT_TRUE(framework.RegisterService(server.get()));
    server->AddListener(&log, kMsgClipboard);
    nJQWin::JQHeadlessCopyFromOtherProgram("");  // an empty desktop clipboard to start from
  }
  void TearDown() override {
    service->Stop();
    Pump();
    server->RemoveListener(&log, kMsgClipboard);
    framework.UnregisterService(server.get());
    JQSetFrameWork(nullptr);
  }
  // Window messages of this thread (the viewer's), then the posted notices.
  void Pump() {
    nJQWin::MSG m;
    while (nJQWin::PeekMessageA(&m, nullptr, 0, 0, nJQWin::PM_REMOVE)) nJQWin::DispatchMessageA(&m);
    server->ProcessQueued(0);
  }
};

}  // namespace nUtilTestSupport
