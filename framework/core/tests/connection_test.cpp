// Connection registry, attribute-object links, the event bridge and the
// mouse-gesture binder, with small attribute objects that log what reaches
// them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/core/JQConnectionRegistry.h"
#include "framework/core/JQEventMessageBridge.h"
#include "framework/core/JQMouseGestureBinder.h"

namespace {

// Writes lower-case hex without a prefix, so event id 10 is logged as "a"; a 32-bit value needs at
// most eight digits, well within the buffer.
std::string Hex(uint32 v) {
  char text[16];
  snprintf(text, sizeof text, "%x", v);
  return text;
}

// Logs events and queries; a query answers `answer`.
class cNode : public cJQAttributeObject {
 public:
  // Takes the first reference itself, so whoever writes `new cNode` already owns one and must
  // balance it with a Release.
  cNode(std::vector<std::string>* log, std::string name) : mpLog(log), msName(std::move(name)) { AddRef(); }
  ~cNode() override { mpLog->push_back("~" + msName); }
  // Link notices become "cc" entries with the registry's own view of the link; other events become
  // "name<-id/a", the id in hex and `a` in decimal.
  void HandleEvent(uint32 id, uintptr_t a, cAttributeValue* b, cIJQAttributeObject* source) override {
    if (id == kMsgConnectionChanged) {
      auto* v = static_cast<cJQConnectionChangedValue*>(b);
      cJQConnectionRegistry* r = JQGetConnectionRegistry();
      // What the registry says at the moment of the notice.
      mpLog->push_back(msName + ":cc" + std::to_string(v->mnState) + " linked=" +
                       std::to_string(r->IsConnected(v->mpSource, v->mnSourceEventId, v->mpTarget,
                                                     v->mnTargetEventId)) +
                       " in=" + std::to_string(r->CountIncoming(v->mpTarget, v->mnTargetEventId)));
      // The base handler is how a node learns that it has links; a node that swallows the notice
      // stays linked in the registry but sends nothing.
      if (!mbIgnoreNotices) cJQAttributeObject::HandleEvent(id, a, b, source);
      return;
    }
    mpLog->push_back(msName + "<-" + Hex(id) + "/" + std::to_string(a));
    // Runs after the entry is logged, so whatever the callback triggers shows up behind the event
    // that caused it.
    if (onEvent) onEvent();
  }
  bool HandleQuery(uint32 id, uintptr_t, cAttributeValue* b) override {
    std::string text = msName + "?" + Hex(id);
    // `b` may be null, and the cast is valid only for the gesture type id; other queries are
    // logged without braces.
    if (b && b->GetTypeId() == kTypeGestureValue) {
      auto* g = static_cast<cJQGestureValue*>(b);
      text += "{" + std::to_string(g->mnFirst) + "," + std::to_string(g->mnSecond) + "}";
    }
    mpLog->push_back(text);
    return answer;
  }
  std::vector<std::string>* mpLog;
  std::string msName;
  const cAttributeInfoTable& GetAttributeInfoTable() override {
    return table ? *table : cJQAttributeObject::GetAttributeInfoTable();
  }
  bool answer = true;
  bool mbIgnoreNotices = false;
  std::function<void()> onEvent;
  const cAttributeInfoTable* table = nullptr;  // the base table when null
};

// Turns the entries "A" and "B" into "A | B", so one comparison checks content, number and order
// together.
std::string Join(const std::vector<std::string>& log) {
  std::string text;
  for (const auto& entry : log) text += (text.empty() ? "" : " | ") + entry;
  return text;
}

struct ConnectionTest : ::testing::Test {
  std::vector<std::string> log;  // outlives the nodes
  cJQConnectionRegistry* registry = JQGetConnectionRegistry();
  std::map<std::string, cNode*> nodes;
  // The first use of a name inserts a null slot and fills it with a new node; later calls return
  // that same node. The map holds the node's first reference, which TearDown releases.
  cNode* Node(const char* name) {
    auto*& node = nodes[name];
    if (!node) node = new cNode(&log, name);
    return node;
  }
  // The nodes go before the checks, because their last Release is what clears their links. The
  // registry is not made anew for each test, so a leftover link would carry over into the next
  // one.
  void TearDown() override {
    for (auto& [name, node] : nodes)
      if (node) node->Release();
    EXPECT_EQ(registry->OutgoingObjects(), 0u) << "every link went with its objects";
    EXPECT_EQ(registry->IncomingObjects(), 0u);
  }
};

TEST_F(ConnectionTest, DuplicateLinksAndNoticesAfterBothMapsChanged) {
  cNode* a = Node("A");
  cNode* b = Node("B");
  registry->Connect(a, 5, b, 7);
  registry->Connect(a, 5, b, 7);
  EXPECT_EQ(registry->CountOutgoing(a, 5), 2u);
  EXPECT_EQ(registry->CountIncoming(b, 7), 2u);
  // Takes away one of the two equal links, so both counts fall from 2 to 1 and the notices still
  // say linked=1.
  registry->Disconnect(a, 5, b, 7);
  EXPECT_EQ(registry->CountOutgoing(a, 5), 1u);
  EXPECT_TRUE(a->HasConnections()) << "one link is left";
  EXPECT_FALSE(b->HasConnections()) << "B has incoming links only";
  registry->Disconnect(a, 5, b, 7);
  EXPECT_FALSE(a->HasConnections());
  EXPECT_FALSE(registry->HasOutgoing(a));
  EXPECT_FALSE(registry->HasIncoming(b));
  // State 0 is a connect and 1 a disconnect, and the source hears of it before the target. Both
  // notices of a call show the same count, in=2 for the second connect, so the registry was up to
  // date before the first of them went out.
  EXPECT_EQ(Join(log),
            "A:cc0 linked=1 in=1 | B:cc0 linked=1 in=1 | A:cc0 linked=1 in=2 | B:cc0 linked=1 in=2 | "
            "A:cc1 linked=1 in=1 | B:cc1 linked=1 in=1 | A:cc1 linked=0 in=0 | B:cc1 linked=0 in=0");
}

TEST_F(ConnectionTest, LastReleaseRemovesEveryLinkOfTheObject) {
  cNode* a = Node("A");
  cNode* c = Node("C");
  cNode* d = Node("D");
  // Kept out of `nodes`, since the test drops the last reference itself and TearDown must not
  // release it again.
  auto* b = new cNode(&log, "B");
  a->Connect(1, b, 2);
  c->Connect(3, b, 4);
  b->Connect(6, d, 6);
  b->AddRef();
  EXPECT_EQ(b->Release(), 1u) << "not the last reference yet";
  log.clear();
  b->Release();
  EXPECT_FALSE(a->HasConnections());
  EXPECT_FALSE(c->HasConnections());
  EXPECT_FALSE(registry->HasIncoming(d));
  // B's outgoing link to D is reported first, then the incoming ones from A and C, each to its
  // source and then its target. "~B" comes last, so B is still alive to handle its own notices.
  EXPECT_EQ(Join(log),
            "B:cc1 linked=0 in=0 | D:cc1 linked=0 in=0 | A:cc1 linked=0 in=0 | B:cc1 linked=0 in=0 | "
            "C:cc1 linked=0 in=0 | B:cc1 linked=0 in=0 | ~B");
}

TEST_F(ConnectionTest, SendingAndAsking) {
  cNode* a = Node("A");
  cNode* b = Node("B");
  cNode* c = Node("C");
  a->Connect(9, b, 10);
  a->Connect(9, c, 11);
  a->Connect(8, c, 12);
  log.clear();
  a->SendEvent(9, 1, nullptr);
  // Each target sees the id its own link names, not the 9 that was sent: 10 is logged as "a" at B
  // and 11 as "b" at C. The link from id 8 takes no part.
  EXPECT_EQ(Join(log), "B<-a/1 | C<-b/1");
  log.clear();
  c->answer = false;
  EXPECT_FALSE(a->SendQuery(9, 0, nullptr)) << "one refusal";
  EXPECT_EQ(Join(log), "B?a | C?b") << "every target is asked";
  c->answer = true;
  EXPECT_TRUE(a->SendQuery(9, 0, nullptr));
  EXPECT_FALSE(a->SendQuery(7, 0, nullptr)) << "no link of that id: false although nobody refused";
  EXPECT_FALSE(b->SendQuery(9, 0, nullptr)) << "no outgoing links at all";
}

TEST_F(ConnectionTest, AnObjectWithoutTheLinkBitSendsNothing) {
  cNode* a = Node("A");
  cNode* b = Node("B");
  // Has to be set before Connect, because the notice arrives during that call.
  a->mbIgnoreNotices = true;  // never learns that it has links
  registry->Connect(a, 1, b, 1);
  log.clear();
  a->SendEvent(1, 0, nullptr);
  EXPECT_FALSE(a->SendQuery(1, 0, nullptr));
  EXPECT_TRUE(log.empty());
  // Takes the link out explicitly, so the registry is empty again when TearDown checks it.
  registry->DisconnectAll(a);
}

TEST_F(ConnectionTest, ATargetUnlinkedDuringASendIsNotCalled) {
  cNode* a = Node("A");
  cNode* b = Node("B");
  cNode* c = Node("C");
  a->Connect(1, b, 1);
  a->Connect(1, c, 1);
  // B was linked first and is called first, so its callback cuts C's link while the send is still
  // under way.
  b->onEvent = [&] { a->Disconnect(1, c, 1); };
  log.clear();
  a->SendEvent(1, 0, nullptr);
  // The disconnect notices land in the log too, hence checks on the first entry and on C's event
  // instead of on the whole text.
  EXPECT_EQ(log.front(), "B<-1/0");
  EXPECT_EQ(std::count(log.begin(), log.end(), "C<-1/0"), 0);
}

TEST_F(ConnectionTest, RangesAreSnapshotsWithCursors) {
  cNode* a = Node("A");
  cNode* b = Node("B");
  cNode* c = Node("C");
  registry->Connect(a, 4, b, 40);
  registry->Connect(a, 4, c, 41);
  registry->Connect(a, 5, c, 50);
  sJQConnectionRange range;
  registry->GetOutgoing(&range, a, 4);
  std::vector<std::pair<cIJQAttributeObject*, uint32>> seen;
  cJQRefPtr<cIJQConnectionCursor> cursor;
  // Walks with a clone so that `range.begin` keeps its place for the check after the loop.
  ASSERT_TRUE(range.begin->Clone(cursor.AsOutParam()));
  for (; !cursor->Equals(range.end); cursor->Next()) {
    sJQConnectionEnd end;
    cursor->Get(&end);
    seen.emplace_back(end.other, end.otherEventId);
  }
  // Holds the links from id 4 only, in the order they were made; the link from id 5 stays out.
  EXPECT_EQ(seen, (std::vector<std::pair<cIJQAttributeObject*, uint32>>{{b, 40}, {c, 41}}));
  EXPECT_FALSE(range.begin->Equals(range.end)) << "the clone moved, not the begin cursor";

  // In this direction `other` is the link's source, so C's id 50 leads back to A and its id 5.
  registry->GetIncoming(&range, c, 50);
  sJQConnectionEnd end;
  range.begin->Get(&end);
  EXPECT_EQ(end.other, a);
  EXPECT_EQ(end.otherEventId, 5u);

  registry->GetOutgoing(&range, b, 4);  // no links: an empty pair
  EXPECT_TRUE(range.begin->Equals(range.end));
  // `end` still holds A and 5 from the lookup above, so null and 0 prove that Get at the end
  // position overwrites both fields.
  range.begin->Get(&end);
  EXPECT_EQ(end.other, nullptr);
  EXPECT_EQ(end.otherEventId, 0u);
}

TEST(ConnectionService, AnswersTheRegistryAndTheDirectorMakesItsClasses) {
  cJQRefPtr<cJQConnectionRegistryService> service(new cJQConnectionRegistryService());
  cIJQConnectionService* answer = nullptr;
  ASSERT_TRUE(service->QueryInterface(kIIDJQConnectionService, reinterpret_cast<void**>(&answer)));
  EXPECT_EQ(answer->GetRegistry(), JQGetConnectionRegistry());
  answer->Release();
  EXPECT_EQ(service->GetPriority(), kJQConnectionRegistryPriority);

  cJQConnectionModuleDirector* director = JQGetConnectionModuleDirector();
  EXPECT_EQ(director->GetDirectorId(), kJQConnectionModuleDirectorID);
  // Pairs a class id with an interface the new object must answer; CreateObject hands out a
  // reference that the loop has to release.
  for (auto [clsid, iid] : {std::pair{kCLSIDJQConnectionRegistry, kIIDJQConnectionService},
                            std::pair{kCLSIDJQEventMessageBridge, kIIDJQEventMessageBridge},
                            std::pair{kCLSIDJQMouseGestureBinder, kIIDJQMouseGestureBinder}}) {
    cIJQUnknown* object = nullptr;
    ASSERT_TRUE(director->CreateObject(clsid, iid, reinterpret_cast<void**>(&object))) << std::hex << clsid;
    object->Release();
  }
}

// ---- event bridge ----

class cMessageLog final : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++refs; }
  // Counts without deleting, as the listener is a fixture member. The count starts at 1, so
  // TearDown can tell from it whether the bridge still holds a reference.
  uint32 Release() override { return --refs; }
  // Logs type and first datum in hex, the second in decimal, then "v" or "0" for a value or none:
  // event 0x100 with 3 and a value ends in ":100,3,v".
  bool DoMessage(cIJQMessage* m) override {
    messages.push_back(Hex(m->GetType()) + ":" + Hex(static_cast<uint32>(m->GetData0())) + "," +
                       std::to_string(m->GetData1()) + "," + (m->GetData2() ? "v" : "0"));
    return answer;
  }
  uint32 refs = 1;
  bool answer = true;
  std::vector<std::string> messages;
};

struct BridgeTest : ConnectionTest {
  // What the watched sources describe: the base table and "Ping".
  cAttributeInfoTable table{JQAttributeObjectInfoTable(), {{0x100, "Ping", 1, 2, 3, 4}}};
  cJQEventMessageBridge* bridge = nullptr;
  cMessageLog target;
  // Swaps in the fixture's table so that a watch on 0x100 finds "Ping"; a plain node describes
  // only the base table.
  cNode* Source(const char* name) {
    cNode* node = Node(name);
    node->table = &table;
    return node;
  }
  void SetUp() override {
    bridge = new cJQEventMessageBridge();
    bridge->AddRef();
    bridge->SetTarget(&target);
  }
  void TearDown() override {
    // The bridge goes first, because the base TearDown releases the nodes and then expects the
    // registry to be empty.
    bridge->Release();
    ConnectionTest::TearDown();
    EXPECT_EQ(target.refs, 1u) << "the bridge let go of its target";
  }
};

TEST_F(BridgeTest, WatchingTwiceListsOnceButLinksAgain) {
  cNode* source = Source("S");
  cNode* observer = Node("O");
  // The observer is linked before the first Watch, or it would miss the announcement, which
  // reaches it under its id 1.
  bridge->Connect(kMsgAttributeInfosUpdated, observer, 1);
  log.clear();
  EXPECT_TRUE(bridge->Watch(source, 0x100));
  EXPECT_TRUE(bridge->Watch(source, 0x100));
  EXPECT_EQ(bridge->GetAttributeInfoCount(), 1u);
  cAttributeInfo info;
  ASSERT_TRUE(bridge->GetAttributeInfo(&info, 0x100));
  EXPECT_STREQ(info.name, "Ping");
  EXPECT_EQ(registry->CountOutgoing(source, 0x100), 2u);
  EXPECT_EQ(std::count(log.begin(), log.end(), "O<-1/0"), 1) << "the new descriptor is announced once";
}

TEST_F(BridgeTest, WatchedEventsBecomeMessagesForTheTarget) {
  cNode* source = Source("S");
  bridge->Watch(source, 0x100);
  source->Connect(0x200, bridge, 0x200);  // linked but not watched
  cAttributeValueNone value(1);
  source->SendEvent(0x100, 3, &value);
  source->SendEvent(0x200, 4, &value);
  // Both events travel over a link to the bridge, but only the watched id 0x100 yields a message.
  EXPECT_EQ(target.messages, std::vector<std::string>{"ed6c1159:100,3,v"});

  target.messages.clear();
  EXPECT_TRUE(source->SendQuery(0x100, 5, nullptr)) << "the target's yes is the bridge's answer";
  target.answer = false;
  EXPECT_FALSE(source->SendQuery(0x100, 6, nullptr)) << "a no falls back to the bridge's own (unlinked) targets";
  EXPECT_EQ(target.messages.size(), 2u);

  // Also cuts the 0x200 link that was made by hand, as the source has no outgoing links left
  // afterwards.
  bridge->DropAll();
  EXPECT_FALSE(registry->HasOutgoing(source));
  EXPECT_EQ(bridge->GetAttributeInfoCount(), 0u);
  target.messages.clear();
  source->SendEvent(0x100, 3, nullptr);
  EXPECT_TRUE(target.messages.empty());
}

TEST_F(BridgeTest, WatchAllTakesEveryRegisteredDescriptor) {
  bridge->WatchAll();
  std::vector<uintptr_t> ids, registered;
  cJQIteratorRange range;
  bridge->GetAttributeInfoIds(range);
  for (; !range.AtEnd(); range.Next()) ids.push_back(range.Current());
  for (const auto& [id, info] : cJQAttributeInfoRegistry::Get()) registered.push_back(id);
  // Vector equality includes order, so the bridge has to list the ids just as the registry
  // iterates them, without repeats.
  EXPECT_EQ(ids, registered);
  cAttributeInfo info;
  EXPECT_TRUE(bridge->GetAttributeInfo(&info, kMsgAttributeInfosUpdated));
}

// ---- mouse-gesture binder ----

struct BinderTest : ConnectionTest {
  cJQRefPtr<cJQMouseGestureBinder> binder{new cJQMouseGestureBinder()};
  // X is the context that receives the bound queries, so its log shows which bindings fired and
  // with which words.
  bool Gesture(sint32 code, sint32 w1, sint32 w2, uint32 flags) {
    return binder->Dispatch(sJQInputEvent{code, w1, w2, flags}, Node("X"));
  }
};

constexpr uint32 kButton0 = 1u << 20;

TEST_F(BinderTest, GestureFactorScalesTheWordsTowardZero) {
  // The last field packs the first three into one index: 0 + 9 * 1 + 36 * 0 = 9.
  sJQGestureKey key{0, 1, 0, 0.5f, 0 + 9 * 1 + 36 * 0};
  binder->BindGestureKey(key, 0x70);
  binder->BindGesture(8, 1, 8, 0x71);  // any state, any modifiers
  EXPECT_TRUE(Gesture(10, 3, -3, kButton0));
  // 3 * 0.5 = 1.5 becomes 1 and -1.5 becomes -1, where rounding down would give -2. The wildcard
  // binding fires as well and gets the words unscaled.
  EXPECT_EQ(Join(log), "X?70{1,-1} | X?71{3,-3}");
  EXPECT_EQ(binder->GetState(), 0);
}

TEST_F(BinderTest, WheelAccumulatesWhileTheStateStays) {
  binder->BindGesture(4, 1, 0, 0x41);
  binder->BindGesture(4, 2, 0, 0x42);
  binder->BindGesture(4, 3, 0, 0x43);
  EXPECT_TRUE(Gesture(14, 0, 0, 120));
  // The first wheel event enters state 4, so phase 1 comes with {0,0} and phase 2 follows with the
  // amount, which travels in the flags argument.
  EXPECT_EQ(Join(log), "X?41{0,0} | X?42{0,120}");
  log.clear();
  EXPECT_TRUE(Gesture(14, 0, 0, 120));
  EXPECT_EQ(Join(log), "X?42{0,240}") << "only phase 2, with the sum";
  log.clear();
  Gesture(13, 5, 5, 0);  // a move without buttons: state 3, the wheel ends with its stored words
  EXPECT_EQ(Join(log), "X?43{0,240}");
}

TEST_F(BinderTest, UnchangedGestureEmitsNothingAndLatchesPickTheState) {
  binder->BindGesture(3, 2, 0, 0x32);
  binder->BindGesture(5, 1, 0, 0x51);
  // Brings the binder into state 3 with the words 1,1, so the identical event that follows has
  // nothing new to report.
  Gesture(13, 1, 1, 0);
  log.clear();
  EXPECT_FALSE(Gesture(13, 1, 1, 0)) << "same state, modifiers and words";
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(Gesture(13, 2, 1, 0));
  EXPECT_EQ(Join(log), "X?32{2,1}");

  Gesture(7, 0, 0, 0);  // first latch
  log.clear();
  // Code 9 takes its state from the latches: the one set by code 7 gives state 5, and entering
  // that state fires its phase 1 binding.
  EXPECT_TRUE(Gesture(9, 0, 0, 0));
  EXPECT_EQ(binder->GetState(), 5) << "code 9 with the first latch set";
  EXPECT_EQ(Join(log), "X?51{0,0}");
  Gesture(10, 0, 0, 0);  // clears the latches, then the state comes from the flags
  EXPECT_EQ(binder->GetState(), 3);
  Gesture(9, 0, 0, 0);
  EXPECT_EQ(binder->GetState(), 3) << "no latch set any more";
}

TEST_F(BinderTest, EventTablePath) {
  cAttributeValueNone value(0x99);
  binder->BindEvent(1, 2, 1, 0x301, &value);  // key 72 + 16 + 1
  // By the same sum the keys here and on the next line are 90 and 92.
  binder->BindEvent(1, 2, 2, 0x302, &value);
  binder->BindEvent(1, 2, 4, 0x304, &value);
  EXPECT_TRUE(Gesture(5, 1, 2, 1));
  EXPECT_TRUE(Gesture(5, 1, 2, 0));
  EXPECT_TRUE(Gesture(6, 1, 2, 0));
  // Code 5 with flags 1 fires the entries bound with 1 and 2, with flags 0 only the one with 2,
  // and code 6 the one with 4: four queries from three calls.
  EXPECT_EQ(Join(log), "X?301 | X?302 | X?302 | X?304");
  log.clear();
  EXPECT_FALSE(Gesture(4, 1, 2, 0));
  EXPECT_FALSE(Gesture(6, 2, 2, 0)) << "unbound key";
  EXPECT_FALSE(Gesture(3, 1, 2, 0)) << "code outside both paths";
  Node("X")->answer = false;
  // The key is bound this time, so the false can only come from X's refusal.
  EXPECT_FALSE(Gesture(6, 1, 2, 0)) << "the context's answer";
}

}  // namespace
