// The connection registry, event delivery along its links and the event
// bridge, driven by seeded sequences and compared step by step with a plain
// model: links kept as one list in the order they were made, notices to both
// ends of every link made or broken, events and queries delivered to the
// links of the sender's id in their order, skipping links broken (or whose
// target was destroyed) while the delivery was under way. Handlers break and
// make links, let go of objects (themselves, the sender, the bridge), send
// again and drop the bridge's watch list in the middle of a delivery. As any
// caller does, whoever calls an object holds a reference on it for the call;
// links hold none, so a target may end in the middle of a delivery.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQConnectionRegistry.h"
#include "framework/core/JQEventMessageBridge.h"
#include "framework/core/JQMouseGestureBinder.h"

namespace event_bridge_model {

constexpr int kNodes = 5;
constexpr int kBridge = kNodes;        // object index of the bridge
constexpr int kObjects = kNodes + 1;
constexpr int kListener = kObjects;    // reaction slot of the bridge's listener
constexpr uint32 kUpdated = kMsgAttributeInfosUpdated;
const uint32 kIds[] = {1, 2, 3, kUpdated};

std::string Name(int i) { return i == kBridge ? "B" : "N" + std::to_string(i); }
std::string IdText(uint32 id) {
  return id == kUpdated ? "U" : id == kMsgConnectionChanged ? "CC" : std::to_string(id);
}
std::string LinkText(int s, uint32 sid, int t, uint32 tid) {
  return Name(s) + "." + IdText(sid) + ">" + Name(t) + "." + IdText(tid);
}

// What a handler does after it logged what reached it; each reaction runs once.
struct sAction {
  enum eKind { kDisconnect, kDisconnectAll, kRelease, kConnect, kSend, kAsk, kDropAll, kWatch } kind;
  int a = 0, b = 0;
  uint32 aid = 0, bid = 0;
};

// Sources describe the events 1 and 2 (3 is linked but not described).
const cAttributeInfoTable& SourceTable() {
  static const cAttributeInfoTable table{JQAttributeObjectInfoTable(),
                                         {{1, "One", 0, 0, 0, 0}, {2, "Two", 0, 0, 0, 0}}};
  return table;
}

// ---------------------------------------------------------------- model

struct sModel {
  struct sLink {
    int s;
    uint32 sid;
    int t;
    uint32 tid;
    uint64 seq;
  };
  std::vector<sLink> links;  // in the order made
  uint64 nextSeq = 0;
  bool alive[kObjects] = {};
  bool owned[kObjects] = {};  // the test's own reference is still there
  int holds[kObjects] = {};   // references callers hold for the length of a call
  bool answer[kObjects] = {};
  bool listenerAnswer = true, bridgeHasTarget = false;
  std::vector<uint32> watched;
  std::optional<sAction> reaction[kObjects + 1];
  std::vector<std::string> log;

  bool HasOutgoing(int o) const {
    return std::any_of(links.begin(), links.end(), [&](const sLink& l) { return l.s == o; });
  }
  // Links of one direction and id, in set order (by event id, then as made).
  std::vector<sLink> Outgoing(int o, uint32 id) const {
    std::vector<sLink> out;
    for (const sLink& l : links)
      if (l.s == o && l.sid == id) out.push_back(l);
    return out;
  }
  std::vector<sLink> Incoming(int o, uint32 id) const {
    std::vector<sLink> out;
    for (const sLink& l : links)
      if (l.t == o && l.tid == id) out.push_back(l);
    return out;
  }
  bool Linked(int s, uint32 sid, int t, uint32 tid) const {
    return std::any_of(links.begin(), links.end(),
                       [&](const sLink& l) { return l.s == s && l.sid == sid && l.t == t && l.tid == tid; });
  }
  void Notify(uint32 state, int s, uint32 sid, int t, uint32 tid) {
    const std::string text = ":cc" + std::to_string(state) + " " + LinkText(s, sid, t, tid);
    log.push_back(Name(s) + text);
    log.push_back(Name(t) + text);
  }
  void Connect(int s, uint32 sid, int t, uint32 tid) {
    links.push_back({s, sid, t, tid, nextSeq++});
    Notify(0, s, sid, t, tid);
  }
  void Disconnect(int s, uint32 sid, int t, uint32 tid) {
    for (auto it = links.begin(); it != links.end(); ++it) {
      if (it->s == s && it->sid == sid && it->t == t && it->tid == tid) {
        links.erase(it);
        break;
      }
    }
    Notify(1, s, sid, t, tid);
  }
  // First the outgoing links, smallest id first; then the incoming ones.
  template <class Key>
  const sLink* First(int o, Key key, bool outgoing) const {
    const sLink* best = nullptr;
    for (const sLink& l : links) {
      if ((outgoing ? l.s : l.t) != o) continue;
      if (!best || key(l) < key(*best) || (key(l) == key(*best) && l.seq < best->seq)) best = &l;
    }
    return best;
  }
  void DisconnectAll(int o) {
    while (const sLink* l = First(o, [](const sLink& x) { return x.sid; }, true)) {
      const sLink copy = *l;
      Disconnect(copy.s, copy.sid, copy.t, copy.tid);
    }
    while (const sLink* l = First(o, [](const sLink& x) { return x.tid; }, false)) {
      const sLink copy = *l;
      Disconnect(copy.s, copy.sid, copy.t, copy.tid);
    }
  }
  void Create(int o) {
    alive[o] = owned[o] = true;
    if (o == kBridge) bridgeHasTarget = true;
  }
  void Hold(int o) { ++holds[o]; }
  void Drop(int o) {
    if (--holds[o] == 0 && !owned[o]) Destroy(o);
  }
  // The test lets go of its reference; the object ends unless a caller
  // still holds it.
  void Release(int o) {
    owned[o] = false;
    if (holds[o] == 0) Destroy(o);
  }
  void Destroy(int o) {
    DisconnectAll(o);
    log.push_back("~" + Name(o));
    alive[o] = false;
    if (o == kBridge) {
      watched.clear();
      bridgeHasTarget = false;
    }
  }
  bool Watching(uint32 id) const { return std::find(watched.begin(), watched.end(), id) != watched.end(); }
  void Watch(int source, uint32 id, int depth) {
    // The sources describe 1, 2 and the base events ("AttributeInfosUpdated" among them).
    const bool described = source != kBridge && id != 3;
    if (described && !Watching(id)) {
      watched.push_back(id);
      Send(kBridge, kUpdated, 0, depth);
    }
    Connect(source, id, kBridge, id);
  }
  void DropAll() {
    DisconnectAll(kBridge);
    watched.clear();
    bridgeHasTarget = false;
  }
  void React(int slot, int depth) {
    if (!reaction[slot]) return;
    const sAction act = *reaction[slot];
    reaction[slot].reset();
    switch (act.kind) {
      case sAction::kDisconnect:
        if (alive[act.a] && alive[act.b]) Disconnect(act.a, act.aid, act.b, act.bid);
        break;
      case sAction::kDisconnectAll:
        if (alive[act.a]) DisconnectAll(act.a);
        break;
      case sAction::kRelease:
        if (alive[act.a] && owned[act.a]) Release(act.a);
        break;
      case sAction::kConnect:
        if (alive[act.a] && alive[act.b]) Connect(act.a, act.aid, act.b, act.bid);
        break;
      case sAction::kSend:
        if (alive[act.a] && depth < 3) {
          Hold(act.a);
          Send(act.a, act.aid, 100 + depth, depth + 1);
          Drop(act.a);
        }
        break;
      case sAction::kAsk:
        if (alive[act.a] && depth < 3) {
          Hold(act.a);
          Ask(act.a, act.aid, 200 + depth, depth + 1);
          Drop(act.a);
        }
        break;
      case sAction::kDropAll:
        if (alive[kBridge]) {
          Hold(kBridge);
          DropAll();
          Drop(kBridge);
        }
        break;
      case sAction::kWatch:
        if (alive[kBridge] && alive[act.a]) {
          Hold(kBridge);
          Hold(act.a);
          Watch(act.a, act.aid, depth);
          Drop(act.a);
          Drop(kBridge);
        }
        break;
    }
  }
  // The bridge's listener: true when it took the message.
  bool Forward(uint32 id, uintptr_t a, int depth) {
    if (!bridgeHasTarget) return false;
    log.push_back("msg " + IdText(id) + "/" + std::to_string(a));
    const bool ans = listenerAnswer;
    React(kListener, depth);
    log.push_back("/msg");
    return ans;
  }
  void Receive(int t, uint32 tid, uintptr_t a, int s, int depth) {
    if (t == kBridge) {
      Hold(kBridge);
      if (Watching(tid)) Forward(tid, a, depth);
      Drop(kBridge);
      return;
    }
    log.push_back(Name(t) + "<-" + Name(s) + ":" + IdText(tid) + "/" + std::to_string(a));
    React(t, depth);
  }
  bool Query(int t, uint32 tid, uintptr_t a, int depth) {
    if (t == kBridge) {
      // The bridge outlives a listener that lets go of it while it answers.
      Hold(kBridge);
      const bool ans = (Watching(tid) && Forward(tid, a, depth)) || Ask(kBridge, tid, a, depth);
      Drop(kBridge);
      return ans;
    }
    log.push_back(Name(t) + "?" + IdText(tid) + "/" + std::to_string(a));
    const bool ans = answer[t];
    React(t, depth);
    return ans;
  }
  void Send(int s, uint32 id, uintptr_t a, int depth) {
    for (const sLink& l : Outgoing(s, id))
      if (Linked(s, id, l.t, l.tid)) Receive(l.t, l.tid, a, s, depth);
  }
  bool Ask(int s, uint32 id, uintptr_t a, int depth) {
    bool asked = false, all = true;
    for (const sLink& l : Outgoing(s, id)) {
      if (!Linked(s, id, l.t, l.tid)) continue;
      asked = true;
      if (!Query(l.t, l.tid, a, depth)) all = false;
    }
    return asked && all;
  }
};

// ---------------------------------------------------------------- the real objects

struct sWorld;

// Logs what reaches it in the model's words, then runs its reaction.
class cNode final : public cJQAttributeObject {
 public:
  cNode(sWorld* world, int index) : mpWorld(world), mnIndex(index) { AddRef(); }
  ~cNode() override;
  void HandleEvent(uint32 id, uintptr_t a, cAttributeValue* b, cIJQAttributeObject* sender) override;
  bool HandleQuery(uint32 id, uintptr_t a, cAttributeValue* b) override;
  const cAttributeInfoTable& GetAttributeInfoTable() override { return SourceTable(); }

 private:
  sWorld* mpWorld;
  int mnIndex;
};

class cBridge final : public cJQEventMessageBridge {
 public:
  explicit cBridge(sWorld* world) : mpWorld(world) { AddRef(); }
  ~cBridge() override;
  void HandleEvent(uint32 id, uintptr_t a, cAttributeValue* b, cIJQAttributeObject* sender) override;

 private:
  sWorld* mpWorld;
};

class cListener final : public cIJQMessageListener {
 public:
  explicit cListener(sWorld* world) : mpWorld(world) {}
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }
  bool DoMessage(cIJQMessage* m) override;
  uint32 refs = 1;

 private:
  sWorld* mpWorld;
};

struct sWorld {
  cJQConnectionRegistry* registry = JQGetConnectionRegistry();
  cIJQAttributeObject* objects[kObjects] = {};
  bool owned[kObjects] = {};
  bool answer[kObjects] = {};
  bool listenerAnswer = true;
  std::optional<sAction> reaction[kObjects + 1];
  std::vector<std::string> log;
  cListener listener{this};

  cBridge* Bridge() { return static_cast<cBridge*>(objects[kBridge]); }
  int IndexOf(cIJQAttributeObject* o) const {
    for (int i = 0; i < kObjects; ++i)
      if (objects[i] == o) return i;
    return -1;
  }
  void Create(int i) {
    owned[i] = true;
    if (i == kBridge) {
      auto* bridge = new cBridge(this);
      objects[i] = static_cast<cIJQAttributeObject*>(bridge);
      bridge->SetTarget(&listener);
    } else {
      objects[i] = new cNode(this, i);
    }
  }
  // The test's own reference; the object ends with it unless a caller holds
  // it for the length of a call.
  void Release(int i) {
    owned[i] = false;
    objects[i]->Release();
  }
  // What a caller holds while it calls an object.
  struct sHold {
    cIJQAttributeObject* o;
    explicit sHold(cIJQAttributeObject* object) : o(object) { o->AddRef(); }
    ~sHold() { o->Release(); }
  };
  void Gone(cIJQAttributeObject* o, const std::string& name) {
    log.push_back("~" + name);
    objects[IndexOf(o)] = nullptr;
  }
  void Notice(int self, cAttributeValue* b) {
    auto* v = static_cast<cJQConnectionChangedValue*>(b);
    log.push_back(Name(self) + ":cc" + std::to_string(v->mnState) + " " +
                  LinkText(IndexOf(v->mpSource), v->mnSourceEventId, IndexOf(v->mpTarget), v->mnTargetEventId));
  }
  void React(int slot, int depth) {
    if (!reaction[slot]) return;
    const sAction act = *reaction[slot];
    reaction[slot].reset();
    cIJQAttributeObject* a = objects[act.a];
    cIJQAttributeObject* b = objects[act.b];
    switch (act.kind) {
      case sAction::kDisconnect:
        if (a && b) registry->Disconnect(a, act.aid, b, act.bid);
        break;
      case sAction::kDisconnectAll:
        if (a) registry->DisconnectAll(a);
        break;
      case sAction::kRelease:
        if (a && owned[act.a]) Release(act.a);
        break;
      case sAction::kConnect:
        if (a && b) a->Connect(act.aid, b, act.bid);
        break;
      case sAction::kSend:
        if (a && depth < 3) {
          sHold hold(a);
          ++depthNow;
          a->SendEvent(act.aid, 100 + depth, nullptr);
          --depthNow;
        }
        break;
      case sAction::kAsk:
        if (a && depth < 3) {
          sHold hold(a);
          ++depthNow;
          a->SendQuery(act.aid, 200 + depth, nullptr);
          --depthNow;
        }
        break;
      case sAction::kDropAll:
        if (Bridge()) {
          sHold hold(objects[kBridge]);
          Bridge()->DropAll();
        }
        break;
      case sAction::kWatch:
        if (Bridge() && a) {
          sHold holdBridge(objects[kBridge]), holdSource(a);
          Bridge()->Watch(a, act.aid);
        }
        break;
    }
  }
  int depthNow = 0;  // nesting of sends started by reactions
};

cNode::~cNode() { mpWorld->Gone(this, Name(mnIndex)); }

void cNode::HandleEvent(uint32 id, uintptr_t a, cAttributeValue* b, cIJQAttributeObject* sender) {
  if (id == kMsgConnectionChanged) {
    mpWorld->Notice(mnIndex, b);
    cJQAttributeObject::HandleEvent(id, a, b, sender);
    return;
  }
  sWorld* world = mpWorld;
  world->log.push_back(Name(mnIndex) + "<-" + Name(world->IndexOf(sender)) + ":" + IdText(id) + "/" +
                       std::to_string(a));
  world->React(mnIndex, world->depthNow);  // may end this object: nothing of it is used afterwards
}

bool cNode::HandleQuery(uint32 id, uintptr_t a, cAttributeValue*) {
  sWorld* world = mpWorld;
  world->log.push_back(Name(mnIndex) + "?" + IdText(id) + "/" + std::to_string(a));
  const bool ans = world->answer[mnIndex];
  world->React(mnIndex, world->depthNow);
  return ans;
}

cBridge::~cBridge() { mpWorld->Gone(static_cast<cIJQAttributeObject*>(this), "B"); }

void cBridge::HandleEvent(uint32 id, uintptr_t a, cAttributeValue* b, cIJQAttributeObject* sender) {
  if (id == kMsgConnectionChanged) mpWorld->Notice(kBridge, b);
  cJQEventMessageBridge::HandleEvent(id, a, b, sender);
}

bool cListener::DoMessage(cIJQMessage* m) {
  EXPECT_EQ(m->GetType(), kMsgBridgedEvent);
  const uint32 id = uint32(m->GetData0());
  mpWorld->log.push_back("msg " + IdText(id) + "/" + std::to_string(m->GetData1()));
  const bool ans = mpWorld->listenerAnswer;
  mpWorld->React(kListener, mpWorld->depthNow);
  mpWorld->log.push_back("/msg");  // what the listener's reaction did comes before this
  return ans;
}

std::string Join(const std::vector<std::string>& log) {
  std::string text;
  for (const auto& entry : log) text += (text.empty() ? "" : " | ") + entry;
  return text;
}

// ---------------------------------------------------------------- the sessions

TEST(EventBridgeModel, SeededLinkSessionsMatchTheModel) {
  for (uint32 seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed * 2654435761u);
    sWorld world;
    sModel model;
    auto pick = [&](int n) { return int(rng() % uint32(n)); };
    auto anyId = [&] { return kIds[pick(4)]; };
    for (int i = 0; i < kObjects; ++i) {
      world.Create(i);
      model.Create(i);
    }
    auto liveIndex = [&]() -> int {
      std::vector<int> live;
      for (int i = 0; i < kObjects; ++i)
        if (model.alive[i]) live.push_back(i);
      return live.empty() ? -1 : live[pick(int(live.size()))];
    };
    for (int step = 0; step < 2500; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      world.log.clear();
      model.log.clear();
      const int op = pick(100);
      const int x = liveIndex(), y = liveIndex();
      if (x < 0) {
        for (int i = 0; i < kObjects; ++i) {
          world.Create(i);
          model.Create(i);
        }
        continue;
      }
      if (op < 20) {
        // A new link, often one that is already there.
        uint32 sid = anyId(), tid = anyId();
        int s = x, t = y;
        if (!model.links.empty() && pick(3) == 0) {
          const auto& l = model.links[pick(int(model.links.size()))];
          s = l.s, sid = l.sid, t = l.t, tid = l.tid;
        }
        // A bridge linked to itself would ask itself without end: a query it
        // does not take goes on to its own targets.
        if (s != kBridge || t != kBridge) {
          EXPECT_TRUE(world.objects[s]->Connect(sid, world.objects[t], tid));
          model.Connect(s, sid, t, tid);
        }
      } else if (op < 30) {
        uint32 sid = anyId(), tid = anyId();
        int s = x, t = y;
        if (!model.links.empty() && pick(4) != 0) {
          const auto& l = model.links[pick(int(model.links.size()))];
          s = l.s, sid = l.sid, t = l.t, tid = l.tid;
        }
        world.registry->Disconnect(world.objects[s], sid, world.objects[t], tid);
        model.Disconnect(s, sid, t, tid);
      } else if (op < 33) {
        world.registry->DisconnectAll(world.objects[x]);
        model.DisconnectAll(x);
      } else if (op < 37) {
        world.Release(x);
        model.Release(x);
      } else if (op < 42) {
        // Objects come back.
        for (int i = 0; i < kObjects; ++i) {
          if (model.alive[i]) continue;
          world.Create(i);
          model.Create(i);
        }
      } else if (op < 62) {
        const uint32 id = anyId();
        const uintptr_t a = uintptr_t(step);
        {
          sWorld::sHold hold(world.objects[x]);
          world.objects[x]->SendEvent(id, a, nullptr);
        }
        model.Hold(x);
        model.Send(x, id, a, 0);
        model.Drop(x);
      } else if (op < 72) {
        const uint32 id = anyId();
        const uintptr_t a = uintptr_t(step);
        bool real;
        {
          sWorld::sHold hold(world.objects[x]);
          real = world.objects[x]->SendQuery(id, a, nullptr);
        }
        model.Hold(x);
        EXPECT_EQ(real, model.Ask(x, id, a, 0));
        model.Drop(x);
      } else if (op < 78) {
        if (model.alive[kBridge] && x != kBridge) {
          const uint32 id = kIds[pick(3)];
          {
            sWorld::sHold holdBridge(world.objects[kBridge]), holdSource(world.objects[x]);
            EXPECT_TRUE(world.Bridge()->Watch(world.objects[x], id));
          }
          model.Hold(kBridge);
          model.Hold(x);
          model.Watch(x, id, 0);
          model.Drop(x);
          model.Drop(kBridge);
        }
      } else if (op < 80) {
        if (model.alive[kBridge]) {
          {
            sWorld::sHold hold(world.objects[kBridge]);
            world.Bridge()->DropAll();
          }
          model.Hold(kBridge);
          model.DropAll();
          model.Drop(kBridge);
        }
      } else if (op < 82) {
        if (model.alive[kBridge]) {
          world.Bridge()->SetTarget(&world.listener);
          model.bridgeHasTarget = true;
        }
      } else if (op < 86) {
        const int i = pick(kObjects);
        world.answer[i] = model.answer[i] = !model.answer[i];
        if (pick(3) == 0) world.listenerAnswer = model.listenerAnswer = !model.listenerAnswer;
      } else {
        // A reaction for a node, the bridge's listener, or the bridge itself
        // (which never reacts: it has no handler of its own).
        sAction act{sAction::eKind(pick(8)), pick(kObjects), pick(kObjects), anyId(), anyId()};
        if (act.kind == sAction::kDisconnect && !model.links.empty() && pick(3) != 0) {
          const auto& l = model.links[pick(int(model.links.size()))];
          act.a = l.s, act.aid = l.sid, act.b = l.t, act.bid = l.tid;
        }
        if (act.kind == sAction::kWatch && act.a == kBridge) act.a = 0;
        if (act.kind == sAction::kConnect && act.a == kBridge && act.b == kBridge) act.b = 0;
        const int slot = pick(kObjects + 1);
        world.reaction[slot] = model.reaction[slot] = act;
      }
      ASSERT_EQ(Join(world.log), Join(model.log)) << "op " << op;

      // The registry's view matches the model's links.
      size_t sources = 0, targets = 0;
      for (int i = 0; i < kObjects; ++i) {
        ASSERT_EQ(world.objects[i] != nullptr, model.alive[i]) << Name(i);
        if (!model.alive[i]) continue;
        cIJQAttributeObject* o = world.objects[i];
        ASSERT_EQ(o->HasConnections(), model.HasOutgoing(i)) << Name(i) << ": the flag follows the last link";
        ASSERT_EQ(world.registry->HasOutgoing(o), model.HasOutgoing(i));
        const bool incoming = std::any_of(model.links.begin(), model.links.end(),
                                          [&](const sModel::sLink& l) { return l.t == i; });
        ASSERT_EQ(world.registry->HasIncoming(o), incoming);
        sources += model.HasOutgoing(i);
        targets += incoming;
        for (uint32 id : kIds) {
          const auto out = model.Outgoing(i, id);
          ASSERT_EQ(world.registry->CountOutgoing(o, id), out.size());
          ASSERT_EQ(world.registry->CountIncoming(o, id), model.Incoming(i, id).size());
          sJQConnectionRange range;
          world.registry->GetOutgoing(&range, o, id);
          std::vector<std::string> seen, expected;
          for (cJQRefPtr<cIJQConnectionCursor> c(range.begin); !c->Equals(range.end); c->Next()) {
            sJQConnectionEnd end;
            c->Get(&end);
            seen.push_back(LinkText(i, id, world.IndexOf(end.other), end.otherEventId));
          }
          for (const auto& l : out) expected.push_back(LinkText(l.s, l.sid, l.t, l.tid));
          ASSERT_EQ(seen, expected);
          world.registry->GetIncoming(&range, o, id);
          seen.clear();
          expected.clear();
          for (cJQRefPtr<cIJQConnectionCursor> c(range.begin); !c->Equals(range.end); c->Next()) {
            sJQConnectionEnd end;
            c->Get(&end);
            seen.push_back(LinkText(world.IndexOf(end.other), end.otherEventId, i, id));
          }
          for (const auto& l : model.Incoming(i, id)) expected.push_back(LinkText(l.s, l.sid, l.t, l.tid));
          ASSERT_EQ(seen, expected);
        }
      }
      ASSERT_EQ(world.registry->OutgoingObjects(), sources) << "an object stays in a map only while linked";
      ASSERT_EQ(world.registry->IncomingObjects(), targets);
      if (model.alive[kBridge]) {
        ASSERT_EQ(world.Bridge()->GetAttributeInfoCount(), model.watched.size()) << "op " << op;
      }
    }
    for (int i = 0; i < kObjects; ++i)
      if (world.objects[i]) world.Release(i);
    EXPECT_EQ(world.registry->OutgoingObjects(), 0u);
    EXPECT_EQ(world.registry->IncomingObjects(), 0u);
    EXPECT_EQ(world.listener.refs, 1u) << "every bridge let go of its listener";
  }
}

// A listener that lets go of the bridge's last reference while it answers a
// watched query: the bridge finishes the query first (a refusal goes on to
// the bridge's own targets, as for any query it does not take) and ends
// after it, losing its links then.
TEST(EventBridgeModel, ABridgeReleasedByItsListenerFinishesTheQueryFirst) {
  for (const bool listenerTakesIt : {false, true}) {
    SCOPED_TRACE(listenerTakesIt ? "taken" : "refused");
    sWorld world;
    for (int i : {0, 1, kBridge}) world.Create(i);
    cIJQAttributeObject* source = world.objects[0];
    cIJQAttributeObject* next = world.objects[1];
    cIJQAttributeObject* bridge = world.objects[kBridge];
    ASSERT_TRUE(world.Bridge()->Watch(source, 1));
    bridge->Connect(1, next, 1);
    world.answer[1] = true;
    world.listenerAnswer = listenerTakesIt;
    world.reaction[kListener] = sAction{sAction::kRelease, kBridge, 0, 0, 0};
    world.log.clear();
    bool answer;
    {
      sWorld::sHold hold(source);
      answer = source->SendQuery(1, 7, nullptr);
    }
    EXPECT_TRUE(answer);
    const std::string asked = listenerTakesIt ? "" : "N1?1/7 | ";
    EXPECT_EQ(Join(world.log), "msg 1/7 | /msg | " + asked +
                                   "B:cc1 B.1>N1.1 | N1:cc1 B.1>N1.1 | N0:cc1 N0.1>B.1 | B:cc1 N0.1>B.1 | ~B");
    EXPECT_EQ(world.objects[kBridge], nullptr);
    EXPECT_FALSE(world.registry->HasOutgoing(source));
    EXPECT_FALSE(world.registry->HasIncoming(next));
    world.Release(0);
    world.Release(1);
    EXPECT_EQ(world.listener.refs, 1u);
  }
}

// The same while the bridge forwards a notice of its own links: it watches
// every registered event, "ConnectionChanged" among them, and its listener
// lets go of it on the first one. The bridge takes the notice to its end
// (the link flag is its own count word) before it goes.
TEST(EventBridgeModel, ABridgeReleasedWhileForwardingItsOwnNoticeEndsAfterIt) {
  sWorld world;
  for (int i : {0, kBridge}) world.Create(i);
  world.Bridge()->WatchAll();
  world.reaction[kListener] = sAction{sAction::kRelease, kBridge, 0, 0, 0};
  world.log.clear();
  ASSERT_TRUE(world.objects[0]->Connect(1, world.objects[kBridge], 1));
  EXPECT_EQ(Join(world.log),
            "N0:cc0 N0.1>B.1 | B:cc0 N0.1>B.1 | msg CC/0 | /msg | "
            "N0:cc1 N0.1>B.1 | B:cc1 N0.1>B.1 | msg CC/0 | /msg | ~B");
  EXPECT_EQ(world.objects[kBridge], nullptr);
  EXPECT_FALSE(world.registry->HasOutgoing(world.objects[0]));
  world.Release(0);
  EXPECT_EQ(world.listener.refs, 1u);
}

// ---------------------------------------------------------------- gestures

// The context of the binder: logs each query with the gesture value it
// carries and answers yes for output ids with the low bit set.
class cGestureContext final : public cJQAttributeObject {
 public:
  cGestureContext() { AddRef(); }
  bool HandleQuery(uint32 id, uintptr_t a, cAttributeValue* b) override {
    std::string text = std::to_string(id) + "/" + std::to_string(a);
    if (b && b->GetTypeId() == kTypeGestureValue) {
      auto* g = static_cast<cJQGestureValue*>(b);
      text += "{" + std::to_string(g->mnFirst) + "," + std::to_string(g->mnSecond) + "}";
    }
    log.push_back(text);
    return (id & 1) != 0;
  }
  std::vector<std::string> log;
};

// The binder's rules on raw event records: the event table keyed by
// 72 x word 1 + 8 x word 2 + sub, the gesture state machine with its latches,
// wheel sum and the four emits of every phase.
struct sGestureModel {
  std::map<sint32, std::pair<uint32, float>> gestures;  // key -> output id, factor
  std::map<sint32, uint32> events;                      // key -> output id
  sint32 state = -1, modifiers = -1, words[2] = {0, 0}, wheel = 0;
  bool latch[3] = {};
  std::vector<std::string> log;

  bool Answer(uint32 id) const { return (id & 1) != 0; }
  bool EmitEvent(sint32 key) {
    auto it = events.find(key);
    if (it == events.end()) return false;
    log.push_back(std::to_string(it->second) + "/0");
    return Answer(it->second);
  }
  bool EmitGesture(sint32 key, const sint32 w[2]) {
    auto it = gestures.find(key);
    if (it == gestures.end()) return false;
    const float f = it->second.second;
    log.push_back(std::to_string(it->second.first) + "/0{" + std::to_string(sint32(float(w[0]) * f)) + "," +
                  std::to_string(sint32(float(w[1]) * f)) + "}");
    return Answer(it->second.first);
  }
  bool Phase(sint32 st, sint32 phase, sint32 mods, const sint32 w[2]) {
    const bool result = EmitGesture(st + 9 * phase + 36 * mods, w);
    EmitGesture(8 + 9 * phase + 36 * 8, w);
    EmitGesture(st + 9 * phase + 36 * 8, w);
    EmitGesture(8 + 9 * phase + 36 * mods, w);
    return result;
  }
  bool Dispatch(sint32 code, sint32 w1, sint32 w2, uint32 flags) {
    if (code >= 4 && code <= 6) {
      // A modifier word outside the three modifier bits names no binding.
      if (w2 < 0 || w2 > 7) return false;
      const sint32 base = 72 * w1 + 8 * w2;
      if (code == 5) {
        bool r = flags == 1 && EmitEvent(base + 1);
        if (EmitEvent(base + 2)) r = true;
        return r;
      }
      return code == 6 && EmitEvent(base + 4);
    }
    if (code < 7 || code > 14) return false;
    sint32 w[2] = {w1, w2};
    const sint32 c = sint32((flags >> 16) & 7), e = state, m = modifiers;
    if (code >= 7 && code <= 9) latch[code - 7] = true;
    if (code >= 10 && code <= 12) latch[0] = latch[1] = latch[2] = false;
    sint32 d;
    const bool b20 = flags & (1u << 20), b21 = flags & (1u << 21), b22 = flags & (1u << 22);
    if (code == 7) d = latch[2] ? 5 : latch[1] ? 7 : 3;
    else if (code == 8) d = latch[2] ? 6 : latch[0] ? 7 : 3;
    else if (code == 9) d = latch[0] ? 5 : latch[1] ? 6 : 3;
    else if (code == 14 && e != 2) {
      d = 4;
      const sint32 delta = sint16(flags & 0xFFFF);
      wheel = e == 4 ? wheel + delta : delta;
      w[0] = 0;
      w[1] = wheel;
    } else if (b20 && b22) d = 5;
    else if (b22 && b21) d = 6;
    else if (b20) d = b21 ? 7 : 0;
    else if (b21) d = 1;
    else if (b22 && e != 4) d = 2;
    else d = 3;
    bool result;
    if (d == e && c == m) {
      result = !(w[0] == words[0] && w[1] == words[1]) && Phase(d, 2, c, w);
    } else {
      // Nothing was under way before the first gesture event: nothing ends.
      if (e != -1) Phase(e, 3, m, (d == 4 || e == 4) ? words : w);
      if (d == 4 && e != 4) {
        const sint32 zero[2] = {0, 0};
        result = Phase(d, 1, c, zero);
        if (result) Phase(d, 2, c, w);
      } else {
        result = Phase(d, 1, c, w);
      }
      state = d;
      modifiers = c;
    }
    words[0] = w[0];
    words[1] = w[1];
    return result;
  }
};

TEST(EventBridgeModel, SeededGestureRecordsMatchTheBindingRules) {
  for (uint32 seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed * 97u);
    auto pick = [&](uint32 n) { return uint32(rng() % n); };
    cJQRefPtr<cJQMouseGestureBinder> binder(new cJQMouseGestureBinder());
    cGestureContext* context = new cGestureContext();
    sGestureModel model;
    cAttributeValueNone value;
    const float factors[] = {1.0f, 0.5f, -1.5f, 2.0f, 0.0f};
    for (int i = 0; i < 60; ++i) {
      const sint32 st = sint32(pick(9)), phase = 1 + sint32(pick(3)), mods = pick(3) ? 0 : sint32(pick(9));
      const sint32 key = st + 9 * phase + 36 * mods;
      const uint32 id = 1000 + uint32(i);
      if (model.gestures.count(key)) continue;
      const float f = factors[pick(5)];
      model.gestures[key] = {id, f};
      ASSERT_TRUE(binder->BindGestureKey(sJQGestureKey{st, phase, mods, f, key}, id));
    }
    for (int i = 0; i < 30; ++i) {
      const sint32 w1 = sint32(pick(4)), w2 = sint32(pick(3)), sub = sint32(1u << pick(3));
      const sint32 key = 72 * w1 + 8 * w2 + sub;
      if (model.events.count(key)) continue;
      model.events[key] = 2000 + uint32(i);
      ASSERT_TRUE(binder->BindEvent(w1, w2, sub, 2000 + uint32(i), &value));
    }
    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const sint32 code = 3 + sint32(pick(13));
      sint32 w1 = sint32(pick(7)) - 3, w2 = sint32(pick(7)) - 3;
      if (code <= 6) w1 = sint32(pick(4)), w2 = sint32(pick(10)) - 1;
      if (pick(4) == 0) w1 = w2 = 0;
      uint32 flags = 0;
      if (pick(2)) flags |= pick(8) << 16;  // modifiers
      if (pick(2)) flags |= pick(8) << 20;  // buttons
      if (code == 14) flags |= uint16(sint16(sint32(pick(5)) * 60 - 120));
      if (code == 5 && pick(2)) flags = 1;
      context->log.clear();
      model.log.clear();
      const bool real = binder->Dispatch(sJQInputEvent{code, w1, w2, flags}, context);
      const bool expected = model.Dispatch(code, w1, w2, flags);
      ASSERT_EQ(Join(context->log), Join(model.log)) << "code " << code << " flags " << std::hex << flags;
      ASSERT_EQ(real, expected);
      ASSERT_EQ(binder->GetState(), model.state);
      ASSERT_EQ(binder->GetModifiers(), model.modifiers);
    }
    context->Release();
  }
}

}  // namespace event_bridge_model
