// The window host service: start with and without its services, the output window's and the
// device's events turned into messages (seen by a recording listener on the message server),
// the native operations on the output window and the posting of a three-word Windows message.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "framework/core/JQFrameWork.h"
#include "framework/core/JQMessageServer.h"
#include "framework/core/JQString.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/canvas/JQGraphic4Canvas.h"
#include "graphics/canvas/JQGraphic4WindowHost.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "platform/win/JQWinMessages.h"

namespace {

// What a listener saw: the message type and the host record's words.
struct Seen {
  uint32 type;
  std::vector<sint32> words;
  // Lets a whole recording be compared with the expected list at once: the types, the words, their
  // order and the number of messages.
  bool operator==(const Seen&) const = default;
};

class Recorder final : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++refs; }
  // Only counts and never deletes, as the recorder is a member of the fixture.
  uint32 Release() override { return --refs; }
  bool DoMessage(cIJQMessage* message) override {
    // The three message classes are tried in turn, and a message of none of them is recorded with
    // its type and no words, so it still counts as seen.
    if (auto* m = cJQGraphic4CanvasMessage::From(message)) {
      seen.push_back({m->GetType(), {m->data.kind}});
    } else if (auto* m = cJQGraphic4MouseMessage::From(message)) {
      const auto& d = m->data;
      seen.push_back({m->GetType(), {d.kind, d.x, d.y, d.wheelDelta, d.modifiers}});
    } else if (auto* m = cJQGraphic4KeyMessage::From(message)) {
      const auto& d = m->data;
      seen.push_back({m->GetType(), {d.kind, d.code, d.modifiers, d.repeat}});
    } else {
      seen.push_back({message->GetType(), {}});
    }
    return true;
  }
  uint32 refs = 1;
  std::vector<Seen> seen;
};

class Hook final : public cIJQGraphic4WindowMessageHook {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++refs; }
  // Counts without deleting, so a test can see whether the window gave back each reference it
  // took.
  uint32 Release() override { return --refs; }
  nJQWin::LRESULT HookMessage(nJQWin::HWND, nJQWin::UINT, nJQWin::WPARAM, nJQWin::LPARAM, bool*) override {
    return 0;
  }
  uint32 refs = 1;
};

class WindowHost : public ::testing::Test {
 protected:
  void SetUp() override {
    JQSetFrameWork(&framework);
    host = new cJQGraphic4WindowHost();
    host->AddRef();
  }
  // The message server, the output window and the graphics system the host needs.
  void OpenServices(bool withServer = true, bool withWindow = true) {
    if (withServer) {
      server = new cJQMessageServer();
      server->AddRef();
      framework.RegisterService(server);
      // One recorder listens to all three types, so the messages land in a single list in the
      // order they were sent.
      for (uint32 type : {kMsgTypeJQCanvas, kMsgTypeJQMouse, kMsgTypeJQKey}) server->AddListener(&recorder, type);
    }
    if (withWindow) {
      window = new cJQGraphic4OutputWindow();
      window->AddRef();
      // A failed assertion leaves only this helper, not the test that called it.
      ASSERT_TRUE(window->Start());
      framework.RegisterService(window);
    }
    system = new cJQGraphic4System();
    system->AddRef();
    // Without a window the system is still initialised, which lets a test take away the output
    // window alone.
    if (window) system->SetOutputWindow(window);
    ASSERT_TRUE(system->InitService());
  }
  void TearDown() override {
    // The host goes first, while the window, the system and the message server it works with still
    // exist. Shutdown is called here also when the host never started or the test has already shut
    // it down, so it has to bear both.
    host->Shutdown();
    host->Release();
    // The pointers stay null for services a test did not open, and those are skipped.
    if (system) {
      system->Stop();
      system->Release();
    }
    if (window) {
      framework.UnregisterService(window);
      window->Stop();
      window->Release();
    }
    if (server) {
      for (uint32 type : {kMsgTypeJQCanvas, kMsgTypeJQMouse, kMsgTypeJQKey}) server->RemoveListener(&recorder, type);
      framework.UnregisterService(server);
      server->Release();
    }
    // Cleared last, after the services are gone: the framework is a member and ends with the
    // fixture, and the global pointer must not outlive it.
    JQSetFrameWork(nullptr);
  }

  cJQFrameWork framework;
  cJQGraphic4WindowHost* host = nullptr;
  cJQMessageServer* server = nullptr;
  cJQGraphic4OutputWindow* window = nullptr;
  cJQGraphic4System* system = nullptr;
  Recorder recorder;
};

}  // namespace

TEST_F(WindowHost, StartFailsWithoutTheMessageServer) {
  OpenServices(false, true);
  EXPECT_FALSE(host->Start());
  EXPECT_FALSE(host->IsStarted());
  EXPECT_EQ(host->GetWindowHandle(), nullptr);
}

TEST_F(WindowHost, StartFailsWithoutTheOutputWindowAndLetsTheServerGo) {
  OpenServices(true, false);
  // Taken before Start, to be compared afterwards: a reference to the server that Start took
  // before it missed the window has to be given back.
  const uint32 refs = server->GetRefCount();
  EXPECT_FALSE(host->Start());
  EXPECT_FALSE(host->IsStarted());
  EXPECT_EQ(host->GetMessageServer(), nullptr);
  EXPECT_EQ(server->GetRefCount(), refs);
}

TEST_F(WindowHost, EventsBecomeMessagesThroughTheMessageServer) {
  OpenServices();
  ASSERT_TRUE(host->Start());
  EXPECT_TRUE(host->IsStarted());
  EXPECT_EQ(host->GetMessageServer(), static_cast<cIJQMessageServer*>(server));

  using Words = std::vector<sint32>;
  struct sCase {
    const char* name;
    std::function<void()> fire;
    std::vector<Seen> want;
  };
  // Returns the action instead of running it. The kind is copied into the action, which is called
  // only after this lambda has returned.
  auto canvas = [&](sint32 kind) {
    return [this, kind] {
      cJQGraphic4CanvasEventData data({kind});
      window->SendEvent(kMsgCanvasEvent, 0, &data);
    };
  };
  // The event record holds the repeat count 3 before the modifiers 0x2. The recorder lists the
  // modifiers first, which is why the expected words end in 0x2, 3.
  auto key = [&](sint32 kind) {
    return [this, kind] {
      cJQGraphic4KeyEventData data({kind, 0x41, 3, 0x2});
      window->SendEvent(kMsgKeyEvent, 0, &data);
    };
  };
  // Canvas messages have kinds of their own: event 0 becomes 1, events 1 and 5 become 2, and
  // events 2 and 6 become 3. Kind 4 comes from a render scene event and kind 5 from a device
  // event. An empty list means that the event must send nothing.
  const sCase cases[] = {
      {"paint", canvas(0), {{kMsgTypeJQCanvas, Words{1}}}},
      {"canvas 1", canvas(1), {{kMsgTypeJQCanvas, Words{2}}}},
      {"canvas 5", canvas(5), {{kMsgTypeJQCanvas, Words{2}}}},
      {"canvas 2", canvas(2), {{kMsgTypeJQCanvas, Words{3}}}},
      {"canvas 6", canvas(6), {{kMsgTypeJQCanvas, Words{3}}}},
      {"canvas 3", canvas(3), {}},
      {"canvas 4", canvas(4), {}},
      {"character", key(4), {{kMsgTypeJQKey, Words{4, 0x41, 0x2, 3}}}},
      {"key down", key(5), {{kMsgTypeJQKey, Words{5, 0x41, 0x2, 3}}}},
      {"key up", key(6), {{kMsgTypeJQKey, Words{6, 0x41, 0x2, 3}}}},
      {"key 7", key(7), {}},
      {"mouse",
       [this] {
         // Five of the seven values are recorded, with the wheel delta -120 ahead of the modifiers
         // 0x11. The 1 and the -1.0 are not among the recorded words.
         cJQGraphic4MouseEventData data({14, 12, 34, 0x11, 1, -120, -1.0f});
         window->SendEvent(kMsgMouseEvent, 0, &data);
       },
       {{kMsgTypeJQMouse, Words{14, 12, 34, -120, 0x11}}}},
      {"render scene 1",
       [this] {
         cJQGraphic4RenderSceneEventData data({1});
         system->SendEvent(kMsgCurrentDeviceRenderSceneEvent, 0, &data);
       },
       {{kMsgTypeJQCanvas, Words{4}}}},
      {"render scene 0",
       [this] {
         cJQGraphic4RenderSceneEventData data({0});
         system->SendEvent(kMsgCurrentDeviceRenderSceneEvent, 0, &data);
       },
       {}},
      {"device 1",
       [this] {
         cJQGraphic4DeviceEventData data({1});
         system->SendEvent(kMsgCurrentDeviceEvent, 0, &data);
       },
       {{kMsgTypeJQCanvas, Words{5}}}},
      {"device 3",
       [this] {
         cJQGraphic4DeviceEventData data({3});
         system->SendEvent(kMsgCurrentDeviceEvent, 0, &data);
       },
       {}},
      {"a record of another type",
       [this] {
         // Read as a canvas record, kind 0 would give a paint message. That nothing arrives shows
         // that the host checks the record's type and not only the event id.
         cJQGraphic4KeyEventData data({0, 0, 0, 0});
         window->SendEvent(kMsgCanvasEvent, 0, &data);
       },
       {}},
  };
  for (const auto& c : cases) {
    recorder.seen.clear();
    c.fire();
    EXPECT_EQ(recorder.seen, c.want) << c.name;
  }
  // The position is the one from the mouse case; the cases after it must leave it alone.
  EXPECT_EQ(host->GetLastMouseX(), 12);
  EXPECT_EQ(host->GetLastMouseY(), 34);

  // After Shutdown the host no longer listens.
  host->Shutdown();
  EXPECT_FALSE(host->IsStarted());
  recorder.seen.clear();
  // The same event gave a paint message in the table, so the silence now comes from Shutdown.
  canvas(0)();
  EXPECT_TRUE(recorder.seen.empty());
}

TEST_F(WindowHost, PostNativeMessageNeedsTypeX8006AndThreeDataWords) {
  OpenServices();
  ASSERT_TRUE(host->Start());
  nJQWin::HWND hwnd = window->GetWindowHandle();
  nJQWin::MSG msg{};
  // Empties the window's queue first, or the first case could take an older message for its own.
  while (nJQWin::PeekMessageA(&msg, hwnd, 0, 0, nJQWin::PM_REMOVE)) {
  }
  struct sCase {
    uint32 type;
    int words;
    bool posted;
  } const cases[] = {{kMsgTypeJQNativePost, 2, false}, {kMsgTypeJQNativePost, 3, true}, {0x8005, 3, false}};
  for (const auto& c : cases) {
    cJQMessage* message = JQNewMessage();
    message->AddRef();
    message->SetType(c.type);
    message->SetData0(kJQGraphic4PostedMessage);
    message->SetData1(77);
    // The third word is set only where the case asks for it, so the first case has the right type
    // but one word too few.
    if (c.words == 3) message->SetData2(5);
    EXPECT_EQ(host->PostNativeMessage(message), c.posted) << c.type << " " << c.words;
    // Released before the queue is read, so the values compared below no longer depend on the
    // message object.
    message->Release();
    // PeekMessageA does not wait and returns 0 on an empty queue, so a refused post shows up at
    // once. PM_REMOVE leaves the queue empty for the next case.
    const bool got = nJQWin::PeekMessageA(&msg, hwnd, 0, 0, nJQWin::PM_REMOVE) != 0;
    EXPECT_EQ(got, c.posted);
    if (got) {
      // The three data words become the message number, wParam and lParam, in that order.
      EXPECT_EQ(msg.message, kJQGraphic4PostedMessage);
      EXPECT_EQ(msg.wParam, 77u);
      EXPECT_EQ(msg.lParam, 5);
    }
  }
}

TEST_F(WindowHost, NativeOperationsReachTheOutputWindow) {
  OpenServices();
  ASSERT_TRUE(host->Start());
  EXPECT_EQ(host->GetWindowHandle(), window->GetWindowHandle());
  EXPECT_EQ(*host->GetNativeHandlePointer(), window->GetWindowHandle());
  EXPECT_EQ(host->GetWindowClass(), window->GetClassAtom());
  Hook hook;
  EXPECT_TRUE(host->RegisterWindowMessageHandler(&hook, true));
  // The same hook is refused a second time, so the single removal below is enough to take it out.
  EXPECT_FALSE(host->RegisterWindowMessageHandler(&hook, true));
  EXPECT_TRUE(host->RegisterWindowMessageHandler(&hook, false));
  // Back at the hook's own reference: neither the registration nor the refused second one left a
  // count behind.
  EXPECT_EQ(hook.refs, 1u);
  cJQString title("Roomwright");
  host->SetTitle(&title);
  std::string text;
  window->GetTitle(&text);
  EXPECT_EQ(text, "Roomwright");
  // The arguments are left, top, right and bottom, so the client area is to be 110 - 10 = 100 wide
  // and 90 - 20 = 70 high.
  host->SetWindowRect(10, 20, 110, 90);
  nJQWin::RECT r{};
  host->GetClientRect(&r);
  nJQWin::RECT want{};
  window->GetClientRectScreen(&want);
  EXPECT_EQ(r.left, want.left);
  EXPECT_EQ(r.bottom, want.bottom);
  EXPECT_EQ(r.right - r.left, 100) << r.left << " " << r.top << " " << r.right << " " << r.bottom;
  EXPECT_EQ(r.bottom - r.top, 70);

  // The canvas reaches the host through its service.
  framework.RegisterService(host);
  cJQGraphic4Canvas* canvas = new cJQGraphic4Canvas();
  canvas->AddRef();
  cIJQUnknown* found = canvas->GetWindowHost();
  // The cast goes through cIJQWindowHost to say which interface's cIJQUnknown is meant, because
  // the comparison is by address.
  EXPECT_EQ(found, static_cast<cIJQUnknown*>(static_cast<cIJQWindowHost*>(host)));
  canvas->Release();
  // Undone here because TearDown unregisters only the window and the server, not the host.
  framework.UnregisterService(host);
}
