// Value-message server: records of type 0, many listeners on one type, the
// drain flag, directed records and the lifetime of directed listeners.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/JQValueMessageServer.h"

namespace {

// Test listener that writes its calls ("A:5") and its own destruction ("~A") to one shared log, so
// a single string comparison checks delivery, order and lifetime together. The count starts at
// zero, so a listener made with a bare new needs an AddRef before the matching Release.
class cValueListener final : public cIJQValueMessageListener {
 public:
  cValueListener(std::vector<std::string>* log, std::string name) : mpLog(log), msName(std::move(name)) {}
  ~cValueListener() { mpLog->push_back("~" + msName); }
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++mnRefCount; }
  // The count still reads 1 while the destructor runs, so a paired AddRef and Release made during
  // destruction goes to 2 and back to 1 and does not delete the object again.
  uint32 Release() override {
    if (mnRefCount < 2) {
      delete this;
      return 0;
    }
    return --mnRefCount;
  }
  bool DoMessage(cJQValueMessage* message) override {
    mpLog->push_back(msName + ":" + std::to_string(message->mnType));
    ++mnCalls;
    // Runs after the log entry, so whatever the callback triggers is logged behind this call. The
    // test guards against calling an empty std::function, which would throw.
    if (onMessage) onMessage(message);
    return true;
  }
  std::vector<std::string>* mpLog;
  std::string msName;
  uint32 mnRefCount = 0;
  int mnCalls = 0;
  std::function<void(cJQValueMessage*)> onMessage;
};

std::string Join(const std::vector<std::string>& log) {
  std::string text;
  for (const auto& entry : log) text += (text.empty() ? "" : " ") + entry;
  return text;
}

struct ValueServerTest : ::testing::Test {
  std::vector<std::string> log;  // outlives the server and its listeners
  cJQRefPtr<cJQValueMessageServer> server{new cJQValueMessageServer()};
  cJQRefPtr<cValueListener> Make(const char* name) { return cJQRefPtr<cValueListener>(new cValueListener(&log, name)); }
};

// The type 0 record is sent first, so a delivery of it would show up as "A:0" ahead of "A:5".
TEST_F(ValueServerTest, TypeZeroReachesNobodyAndDuplicatesAreDeliveredOnce) {
  auto a = Make("A");
  server->AddListener(a, 0);
  server->AddListener(a, 5);
  server->AddListener(a, 5);
  cJQValueMessage zero(0), five(5);
  server->Send(&zero);
  server->Send(&five);
  EXPECT_EQ(Join(log), "A:5");
}

// Far more listeners on one type than a fixed collection would hold.
TEST_F(ValueServerTest, EveryListenerOfALargeTypeIsCalledOnce) {
  std::vector<cJQRefPtr<cValueListener>> listeners;
  for (int i = 0; i < 1000; ++i) {
    listeners.push_back(Make("x"));
    server->AddListener(listeners.back(), 77);
  }
  cJQValueMessage message(77);
  server->Send(&message);
  for (auto& listener : listeners) EXPECT_EQ(listener->mnCalls, 1);
}

TEST_F(ValueServerTest, ListenersSeeTheCallersRecord) {
  auto a = Make("A");
  a->onMessage = [](cJQValueMessage* m) { m->mnWord3 = 42; };
  server->AddListener(a, 9);
  cJQValueMessage message(9, 1, 2, 3);
  server->Send(&message);
  EXPECT_EQ(message.mnWord3, 42u) << "an answer written by the listener reaches the sender";
}

TEST_F(ValueServerTest, PostedDuringAPassFollowsTheDrainFlag) {
  for (bool drain : {true, false}) {
    // The listener of the previous round dies at the end of that round and logs "~A", which must
    // not leak into this round's expected text.
    log.clear();
    cJQRefPtr<cJQValueMessageServer> s(new cJQValueMessageServer());
    s->SetDrainQueue(drain);
    auto a = Make("A");
    a->onMessage = [&s](cJQValueMessage* m) {
      if (m->mnType == 1) {
        // This record goes out of scope before type 2 is delivered, so the test relies on Post
        // copying it.
        cJQValueMessage next(2);
        s->Post(&next, false);
      }
    };
    s->AddListener(a, 1);
    s->AddListener(a, 2);
    cJQValueMessage first(1);
    s->Post(&first, false);
    s->ProcessQueued(0);
    log.push_back("|");
    s->ProcessQueued(0);
    // The "|" marks the end of the first pass: with drain set, type 2 lands before it; with drain
    // clear, it waits for the second ProcessQueued.
    EXPECT_EQ(Join(log), drain ? "A:1 A:2 |" : "A:1 | A:2") << "drain " << drain;
    s->RemoveListener(a, 1);
    s->RemoveListener(a, 2);
  }
}

TEST_F(ValueServerTest, DirectedRecordsAreCopiedCancelledAndKeepTheirListenerAlive) {
  // A raw pointer with one manual reference lets the test give up its hold at a chosen point; a
  // cJQRefPtr would keep the listener alive to the end of the scope.
  auto* a = new cValueListener(&log, "A");
  a->AddRef();
  auto b = Make("B");
  cJQValueMessage message(3, 10);
  server->PostTo(&message, a);
  server->PostTo(&message, b);
  message.mnType = 4;  // the queue holds a copy
  server->PostTo(&message, a);
  a->Release();  // only the queue keeps A now
  server->CancelPostsTo(b);
  server->ProcessQueued(0);
  // If the queue kept the caller's pointer, the first entry would read "A:4". No "~B" appears
  // because b still holds its listener here.
  EXPECT_EQ(Join(log), "A:3 A:4 ~A");
}

TEST_F(ValueServerTest, PostAtFrontGoesFirst) {
  auto a = Make("A");
  server->AddListener(a, 1);
  server->AddListener(a, 2);
  cJQValueMessage one(1), two(2);
  server->Post(&one, false);
  server->Post(&two, true);
  EXPECT_EQ(server->GetQueueSize(), 2u);
  server->ProcessQueued(0);
  EXPECT_EQ(Join(log), "A:2 A:1");
}

}  // namespace
