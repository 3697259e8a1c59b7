// Object-message server: delivery order, re-entrant listeners (a scripted
// listener whose DoMessage posts, sends, registers or unregisters), the drain
// flag, directed batches and listener lifetimes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/JQMessageServer.h"

namespace {

struct sWorld;

// Logs "name:type" for every message; runs its script on each message whose
// type matches a step.
class cScriptedListener final : public cIJQMessageListener {
 public:
  cScriptedListener(sWorld* world, std::string name) : mpWorld(world), msName(std::move(name)) {}
  ~cScriptedListener();
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQUnknown) return false;
    *out = this;
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (mnRefCount < 2) {
      delete this;
      return 0;
    }
    return --mnRefCount;
  }
  bool DoMessage(cIJQMessage* message) override;

  sWorld* mpWorld;
  std::string msName;
  uint32 mnRefCount = 0;
  std::function<void()> onDestroy;
};

enum eOp { kSend, kPost, kPostFront, kPostTo, kCancel, kAdd, kRemove, kProcess, kDrainOff };

// One scripted action: from a listener's DoMessage (when `when` matches the
// message type) or from the test driver.
struct sStep {
  eOp op;
  uint32 type = 0;           // message type to send/post, or listener type
  const char* who = nullptr;  // listener operated on
  uint32 when = 0;           // listener steps: the message type that triggers it
  bool once = true;
};

struct sWorld {
  // Destroyed last: listeners that the server releases write to it.
  std::vector<std::string> log;
  std::map<std::string, std::vector<sStep>> scripts;
  cJQRefPtr<cJQMessageServer> server{new cJQMessageServer()};
  std::map<std::string, cJQRefPtr<cScriptedListener>> listeners;

  cScriptedListener* Get(const char* name) {
    auto& slot = listeners[name];
    if (!slot) slot = new cScriptedListener(this, name);
    return slot.get();
  }
  void Run(const sStep& step) {
    cJQRefPtr<cIJQMessage> message(JQNewMessage());
    message->SetType(step.type);
    switch (step.op) {
      case kSend: server->Send(message); break;
      case kPost: server->Post(message, false); break;
      case kPostFront: server->Post(message, true); break;
      case kPostTo: server->PostTo(message, Get(step.who)); break;
      case kCancel: server->CancelPostsTo(Get(step.who)); break;
      case kAdd: server->AddListener(Get(step.who), step.type); break;
      case kRemove: server->RemoveListener(Get(step.who), step.type); break;
      case kProcess:
        server->ProcessQueued(0);
        log.push_back("|");
        break;
      case kDrainOff: server->SetDrainQueue(false); break;
    }
  }
  std::string Log() const {
    std::string text;
    for (const auto& entry : log) text += (text.empty() ? "" : " ") + entry;
    return text;
  }
};

cScriptedListener::~cScriptedListener() {
  mpWorld->log.push_back("~" + msName);
  if (onDestroy) onDestroy();
}

bool cScriptedListener::DoMessage(cIJQMessage* message) {
  uint32 type = message->GetType();
  mpWorld->log.push_back(msName + ":" + std::to_string(type));
  auto& script = mpWorld->scripts[msName];
  for (auto it = script.begin(); it != script.end();) {
    if (it->when != type) {
      ++it;
      continue;
    }
    sStep step = *it;
    if (step.once)
      it = script.erase(it);
    else
      ++it;
    mpWorld->Run(step);
    if (step.once) it = script.begin();  // the script may have changed
  }
  return true;
}

struct sRegistration {
  const char* who;
  uint32 type;
};
struct sScriptEntry {
  const char* who;
  sStep step;
};

struct sScenario {
  const char* name;
  std::vector<sRegistration> registrations;
  std::vector<sScriptEntry> scripts;
  std::vector<sStep> driver;
  const char* expected;
};

TEST(MessageServer, ReentrancyScenarios) {
  const std::vector<sScenario> scenarios = {
      {"exact type first, then type 0", {{"A", 1}, {"Z", 0}}, {}, {{kSend, 1}}, "A:1 Z:1"},
      {"listener of T and of 0 hears T twice", {{"A", 0}, {"A", 1}}, {}, {{kSend, 1}}, "A:1 A:1"},
      {"type 0 reaches type-0 listeners once", {{"A", 0}, {"B", 1}}, {}, {{kSend, 0}}, "A:0"},
      {"registered twice, delivered once", {{"A", 1}, {"A", 1}}, {}, {{kSend, 1}}, "A:1"},
      {"removed during a send still hears that send",
       {{"A", 1}, {"B", 1}},
       {{"A", {kRemove, 1, "B", 1}}},
       {{kSend, 1}, {kSend, 1}},
       "A:1 B:1 A:1"},
      {"added during a send hears only later sends",
       {{"A", 1}},
       {{"A", {kAdd, 1, "B", 1}}},
       {{kSend, 1}, {kSend, 1}},
       "A:1 A:1 B:1"},
      {"removing itself", {{"A", 1}}, {{"A", {kRemove, 1, "A", 1}}}, {{kSend, 1}, {kSend, 1}}, "A:1"},
      {"send from DoMessage is delivered at once",
       {{"A", 1}, {"B", 2}, {"C", 1}},
       {{"A", {kSend, 2, nullptr, 1}}},
       {{kSend, 1}},
       "A:1 B:2 C:1"},
      {"post during a pass, drain set: same pass",
       {{"A", 1}, {"B", 2}},
       {{"A", {kPost, 2, nullptr, 1}}},
       {{kPost, 1}, {kProcess}, {kProcess}},
       "A:1 B:2 | |"},
      {"post during a pass, drain clear: next pass",
       {{"A", 1}, {"B", 2}},
       {{"A", {kPost, 2, nullptr, 1}}},
       {{kDrainOff}, {kPost, 1}, {kProcess}, {kProcess}},
       "A:1 | B:2 |"},
      {"post at the front goes before everything queued",
       {{"Z", 0}},
       {},
       {{kPost, 1}, {kPost, 2}, {kPostFront, 3}, {kProcess}},
       "Z:3 Z:1 Z:2 |"},
      {"directed post during a batch waits for the next batch",
       {},
       {{"A", {kPostTo, 6, "A", 5}}},
       {{kPostTo, 5, "A"}, {kProcess}, {kProcess}},
       "A:5 | A:6 |"},
      {"cancel keeps the order of the rest",
       {},
       {},
       {{kPostTo, 1, "A"}, {kPostTo, 2, "B"}, {kPostTo, 3, "A"}, {kPostTo, 4, "B"}, {kCancel, 0, "A"}, {kProcess}},
       "B:2 B:4 |"},
      {"a directed listener cancels another's queued messages",
       {},
       {{"A", {kCancel, 0, "B", 1}}},
       {{kPostTo, 1, "A"}, {kPostTo, 2, "B"}, {kProcess}},
       "A:1 |"},
      {"a cancel during a batch lets no later directed post into it",
       {},
       {{"A", {kCancel, 0, "B", 1}}, {"A", {kPostTo, 9, "A", 1}}},
       {{kPostTo, 1, "A"}, {kPostTo, 2, "B"}, {kPostTo, 3, "B"}, {kProcess}, {kProcess}},
       "A:1 | A:9 |"},
      {"posted messages go before directed ones",
       {{"A", 1}},
       {},
       {{kPostTo, 2, "A"}, {kPost, 1}, {kProcess}},
       "A:1 A:2 |"},
      {"removing the last listener of a type leaves only type-0 listeners",
       {{"A", 1}, {"Z", 0}},
       {},
       {{kRemove, 1, "A"}, {kSend, 1}},
       "Z:1"},
  };
  for (const auto& scenario : scenarios) {
    sWorld world;
    for (const auto& r : scenario.registrations) world.server->AddListener(world.Get(r.who), r.type);
    for (const auto& s : scenario.scripts) {
      world.Get(s.who);
      world.scripts[s.who].push_back(s.step);
    }
    for (const auto& step : scenario.driver) world.Run(step);
    EXPECT_EQ(world.Log(), scenario.expected) << scenario.name;
    world.log.clear();
  }
}

TEST(MessageServer, EmptiedTypeIsRemovedFromTheTable) {
  sWorld world;
  world.server->AddListener(world.Get("A"), 7);
  world.server->AddListener(world.Get("B"), 7);
  world.server->RemoveListener(world.Get("A"), 7);
  EXPECT_TRUE(world.server->HasListenerType(7));
  world.server->RemoveListener(world.Get("B"), 7);
  EXPECT_FALSE(world.server->HasListenerType(7));
  world.server->RemoveListener(world.Get("B"), 7);  // not registered: ignored
  EXPECT_EQ(world.server->ListenerCount(7), 0u);
}

// A directed listener whose last outside reference is gone is kept alive by
// the queue, delivered once and then destroyed; when its posts are cancelled
// it is destroyed without being called.
TEST(MessageServer, DirectedListenerIsNeverCalledAfterItsDestruction) {
  for (bool cancel : {false, true}) {
    sWorld world;
    auto* listener = new cScriptedListener(&world, "L");
    listener->AddRef();
    cJQRefPtr<cIJQMessage> message(JQNewMessage());
    message->SetType(9);
    world.server->PostTo(message, listener);
    listener->Release();  // only the directed queue holds it now
    EXPECT_TRUE(world.log.empty());
    if (cancel) world.server->CancelPostsTo(listener);
    world.server->ProcessQueued(0);
    EXPECT_EQ(world.Log(), cancel ? "~L" : "L:9 ~L") << "cancel " << cancel;
  }
}

// A listener's destructor that registers another listener while the server
// is releasing it (inside RemoveListener) is deferred and applied afterwards.
TEST(MessageServer, RegistrationFromADestructorDuringRemovalIsDeferred) {
  sWorld world;
  cScriptedListener* e = world.Get("E");
  auto* d = new cScriptedListener(&world, "D");
  d->onDestroy = [&world, e] { world.server->AddListener(e, 2); };
  world.server->AddListener(d, 1);
  world.server->RemoveListener(d, 1);  // last reference: the destructor runs here
  EXPECT_EQ(world.server->ListenerCount(2), 1u);
  world.Run({kSend, 2});
  EXPECT_EQ(world.Log(), "~D E:2");
}

// A listener that unregisters itself from its destructor, run while the
// server releases it: the deferred removals must not count the dying object
// again.
TEST(MessageServer, SelfRemovalFromTheDestructorIsHarmless) {
  sWorld world;
  auto* d = new cScriptedListener(&world, "D");
  d->onDestroy = [&world, d] {
    world.server->RemoveListener(d, 1);
    world.server->RemoveListener(d, 2);
  };
  world.server->AddListener(d, 1);
  world.server->AddListener(d, 2);
  world.server->RemoveListener(d, 1);
  EXPECT_TRUE(world.log.empty());
  world.server->RemoveListener(d, 2);  // the last reference: the destructor runs inside
  world.Run({kSend, 1});
  world.Run({kSend, 2});
  EXPECT_EQ(world.Log(), "~D");
  EXPECT_FALSE(world.server->HasListenerType(1));
  EXPECT_FALSE(world.server->HasListenerType(2));
}

// Sends keep a copy of the listener lists between registration changes; the
// copy must not keep an unregistered listener alive. Removed outside a send,
// the listener dies at the removal; removed during a send, it still hears
// that send and nothing holds it once the send is over.
TEST(MessageServer, ListenerCopiesDoNotOutliveRegistration) {
  sWorld world;
  auto* d = new cScriptedListener(&world, "D");
  world.server->AddListener(d, 1);
  world.server->AddListener(world.Get("Z"), 0);
  world.Run({kSend, 1});
  world.Run({kSend, 1});
  world.server->RemoveListener(d, 1);  // the server held the last reference
  world.Run({kSend, 1});
  EXPECT_EQ(world.Log(), "D:1 Z:1 D:1 Z:1 ~D Z:1");

  // Removed during a send: heard that send; once the send is over and the
  // world drops its reference, nothing else holds it.
  world.log.clear();
  world.server->AddListener(world.Get("A"), 2);
  world.server->AddListener(world.Get("E"), 2);
  world.scripts["A"].push_back({kRemove, 2, "E", 2});
  world.Run({kSend, 2});
  world.listeners.erase("E");
  world.Run({kSend, 2});
  EXPECT_EQ(world.Log(), "A:2 E:2 Z:2 ~E A:2 Z:2");
}

TEST(MessageServer, ReleasesListenersAndQueuedMessagesWhenDestroyed) {
  sWorld world;
  world.server->AddListener(world.Get("A"), 1);
  world.server->PostTo(cJQRefPtr<cIJQMessage>(JQNewMessage()), world.Get("B"));
  world.listeners.clear();
  EXPECT_TRUE(world.log.empty()) << "the server still holds both";
  world.server.Clear();
  EXPECT_EQ(world.Log(), "~A ~B");
}

TEST(MessageServer, PostsFromOtherThreadsAreDeliveredByProcessQueued) {
  sWorld world;
  world.server->AddListener(world.Get("A"), 3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&world] {
      for (int i = 0; i < 100; ++i) {
        cJQRefPtr<cIJQMessage> m(JQNewMessage());
        m->SetType(3);
        world.server->Post(m, false);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(world.server->GetQueueSize(), 400u);
  world.server->ProcessQueued(0);
  EXPECT_EQ(world.log.size(), 400u);
  EXPECT_EQ(world.server->GetQueueSize(), 0u);
}

TEST(MessageServer, CreatesOnlyStandardMessages) {
  cJQRefPtr<cJQMessageServer> server(new cJQMessageServer());
  cIJQMessage* message = nullptr;
  ASSERT_TRUE(server->CreateMessage(kCLSIDJQMessage, kIIDJQMessage, reinterpret_cast<void**>(&message)));
  EXPECT_EQ(message->GetType(), 0u);
  message->Release();
  void* out = nullptr;
  EXPECT_FALSE(server->CreateMessage(kCLSIDJQFlaggedMessage, kIIDJQMessage, &out));
  EXPECT_FALSE(server->CreateMessage(kCLSIDJQMessage, 0x12345678, &out));
  void* answer = nullptr;
  ASSERT_TRUE(server->QueryInterface(kIIDJQMessageServer, &answer));
  EXPECT_EQ(answer, static_cast<cIJQMessageServer*>(server.get()));
  EXPECT_EQ(server->GetRefCount(), 2u);
  server->Release();
}

TEST(MessageServer, ListenerTypeSetsRegisterEveryType) {
  sWorld world;
  tJQMessageTypeSet types;
  EXPECT_TRUE(JQInsertMessageType(types, 5));
  EXPECT_TRUE(JQInsertMessageType(types, 4));
  EXPECT_FALSE(JQInsertMessageType(types, 5));
  JQAddListenerTypes(types, world.Get("A"), world.server.get());
  world.Run({kSend, 4});
  world.Run({kSend, 5});
  JQRemoveListenerTypes(types, world.Get("A"), world.server.get());
  world.Run({kSend, 4});
  EXPECT_EQ(world.Log(), "A:4 A:5");
}

}  // namespace
